#!/usr/bin/python3
"""The grouping of a program's sources into unity batches, on small files
made for each case: files whose file-scope names could clash in one
translation unit are never put together, and the others are."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts',
                      'unity_groups.py')


def batches(files, size=8):
    """The batches the script makes of the given files, as sets of names."""
    with tempfile.TemporaryDirectory() as root:
        paths = []
        for name, text in files.items():
            path = os.path.join(root, name)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
            if name.endswith('.cpp'):
                paths.append(path)
        out = subprocess.run([sys.executable, SCRIPT, str(size)] + sorted(paths),
                             capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        group, path = line.split('|', 1)
        found.setdefault(group, set()).add(os.path.basename(path))
    return sorted(found.values(), key=sorted)


def together(files, a, b, size=8):
    return any(a in batch and b in batch for batch in batches(files, size))


TESTS = '#include <gtest/gtest.h>\nnamespace {\n%s\n}  // namespace\n'


class UnityGroups(unittest.TestCase):
    def test_files_without_shared_names_share_a_batch(self):
        files = {'a_test.cpp': TESTS % 'int twice(int x) { return 2 * x; }\nTEST(A, One) {}',
                 'b_test.cpp': TESTS % 'int thrice(int x) { return 3 * x; }\nTEST(B, One) {}'}
        self.assertEqual(batches(files), [{'a_test.cpp', 'b_test.cpp'}])

    def test_a_name_declared_in_two_files_keeps_them_apart(self):
        cases = {
            'function': ('int call(int x) { return x; }', 'int call(long x) { return 1; }'),
            'default argument in braces': (
                'int call(int x, const std::vector<int>& body = {}) { return x; }',
                'int call(int x) { return x; }'),
            'struct': ('struct Case { int a; };', 'struct Case {\n  int b;\n};'),
            'enum': ('enum class Kind : int { a };', 'enum class Kind { b };'),
            'variable': ('const int limit = 3;', 'constexpr int limit{4};'),
            'second declarator': ('constexpr int width = 320, limit = 200;', 'const int limit = 3;'),
            'array of cases': ('const int cases[] = {1, 2};', 'int cases[3];'),
            'alias': ('using Bytes = std::vector<int>;', 'using Bytes = std::vector<char>;'),
            'alias and type': ('using Bytes = std::vector<int>;', 'struct Bytes {};'),
            'namespace alias': ('namespace fs = std::filesystem;', 'namespace fs = boost::filesystem;'),
            'template': ('template <typename T>\nT pick(T a) { return a; }',
                         'int pick(int a) { return a; }'),
            'template with an attribute': ('template <typename T>\n[[nodiscard]] T pick(T a) { return a; }',
                                           'int pick(int a) { return a; }'),
            'the same test': ('TEST(Suite, Name) {}', 'TEST(Suite, Name) {}'),
            'the same fixture': ('class Fixture : public ::testing::Test {};',
                                 'struct Fixture : ::testing::Test {\n  void SetUp() override {}\n};'),
        }
        for what, (a, b) in cases.items():
            with self.subTest(what):
                files = {'a_test.cpp': TESTS % a, 'b_test.cpp': TESTS % b,
                         'c_test.cpp': TESTS % 'TEST(C, One) {}'}
                self.assertFalse(together(files, 'a_test.cpp', 'b_test.cpp'))
                # Each still shares a batch with the file it does not clash with.
                self.assertTrue(together(files, 'a_test.cpp', 'c_test.cpp'))

    def test_the_bases_of_a_class_are_not_declared_by_it(self):
        files = {'layer.h': '#pragma once\nnamespace zentaril {\nstruct Base {};\nstruct Layer {};\n}\n',
                 'a_test.cpp': '#include "layer.h"\nnamespace zentaril {\nnamespace {\n'
                               'class Both final : public Base, public Layer {};\n}\n}\n',
                 'b_test.cpp': '#include "layer.h"\nnamespace zentaril {\nnamespace {\n'
                               'TEST(B, One) { Layer layer; }\n}\n}\n'}
        self.assertEqual(batches(files), [{'a_test.cpp', 'b_test.cpp'}])

    def test_specializations_of_a_template_for_other_arguments_share_a_batch(self):
        head = '#include "record.h"\nnamespace zentaril {\nnamespace {\n%s\n}\n%s\n}\n'
        special = 'template <>\nstruct Record<%s> {\n  static constexpr int fields = 1;\n};'
        files = {'record.h': '#pragma once\nnamespace zentaril {\ntemplate <typename T>\nstruct Record;\n}\n',
                 'a_test.cpp': head % ('struct Pin {};', special % 'Pin'),
                 'b_test.cpp': head % ('struct Note {};', special % 'Note'),
                 'c_test.cpp': head % ('struct Other {};', special % 'Pin')}
        self.assertTrue(together(files, 'a_test.cpp', 'b_test.cpp'))
        # The same specialization twice is defined twice.
        self.assertFalse(together(files, 'a_test.cpp', 'c_test.cpp'))

    def test_the_same_alias_for_the_same_thing_may_be_declared_in_both(self):
        files = {'a_test.cpp': 'namespace fs = std::filesystem;\n'
                               + TESTS % 'using Mode = zentaril::AddrMode;\nTEST(A, One) {}',
                 'b_test.cpp': 'namespace fs = std::filesystem;\n'
                               + TESTS % 'using Mode = zentaril::AddrMode;\nTEST(B, One) {}'}
        self.assertEqual(batches(files), [{'a_test.cpp', 'b_test.cpp'}])

    def test_names_inside_bodies_are_not_file_scope(self):
        files = {'a_test.cpp': TESTS % 'TEST(A, One) {\n  struct Case { int a; };\n  int n = 1;\n}',
                 'b_test.cpp': TESTS % 'TEST(B, One) {\n  struct Case { int b; };\n  int n = 2;\n}'}
        self.assertEqual(batches(files), [{'a_test.cpp', 'b_test.cpp'}])

    def test_comments_and_strings_declare_nothing(self):
        files = {'a_test.cpp': TESTS % '// int call(int);\nconst char* text = "int call(int);";',
                 'b_test.cpp': TESTS % '/* int text; */\nint call(int x) { return x; }'}
        self.assertEqual(batches(files), [{'a_test.cpp', 'b_test.cpp'}])

    def test_a_name_that_another_files_header_declares_keeps_them_apart(self):
        files = {'helper.h': '#pragma once\nnamespace zentaril::testing {\nstruct TempDir {};\n}\n',
                 'a_test.cpp': '#include "helper.h"\nusing namespace zentaril::testing;\n'
                               + TESTS % 'TEST(A, One) { TempDir d; }',
                 'b_test.cpp': TESTS % 'struct TempDir { int path; };\nTEST(B, One) {}',
                 'c_test.cpp': '#include "helper.h"\n' + TESTS % 'TEST(C, One) {}'}
        self.assertFalse(together(files, 'a_test.cpp', 'b_test.cpp'))
        self.assertFalse(together(files, 'b_test.cpp', 'c_test.cpp'))
        self.assertTrue(together(files, 'a_test.cpp', 'c_test.cpp'))

    def test_a_files_own_name_that_a_header_both_read_declares_keeps_them_apart(self):
        # In one translation unit a.cpp's own `scale` would be found before
        # zentaril::scale by b.cpp's call, and chosen where it fits better.
        header = '#pragma once\nnamespace zentaril {\nint scale(long x);\n}\n'
        own = {
            'anonymous function': 'namespace zentaril {\nnamespace {\nint scale(int x) { return x; }\n}\n}\n',
            'static function': 'namespace zentaril {\nstatic int scale(int x) { return x; }\n}\n',
            'variable': 'namespace zentaril {\nconstexpr int scale = 2;\n}\n',
            'type': 'namespace zentaril {\nstruct scale {};\n}\n',
            'alias': 'namespace zentaril {\nusing scale = int;\n}\n',
        }
        for what, body in own.items():
            with self.subTest(what):
                files = {'scale.h': header,
                         'a.cpp': '#include "scale.h"\n' + body,
                         'b.cpp': '#include "scale.h"\nnamespace zentaril {\nint f() { return scale(1); }\n}\n',
                         'c.cpp': 'namespace zentaril {\nint g() { return 1; }\n}\n'}
                self.assertFalse(together(files, 'a.cpp', 'b.cpp'))
                self.assertTrue(together(files, 'a.cpp', 'c.cpp'))

    def test_library_sources_defining_their_headers_functions_share_a_batch(self):
        files = {'a.h': '#pragma once\nnamespace zentaril {\nint first(int x);\nstruct Table { int at(int i) const; };\n}\n',
                 'b.h': '#pragma once\n#include "a.h"\nnamespace zentaril {\nint second(int x);\n}\n',
                 'a.cpp': '#include "a.h"\nnamespace zentaril {\nint first(int x) { return x; }\n'
                          '[[nodiscard]] int Table::at(int i) const { return i; }\n}\n',
                 'b.cpp': '#include "b.h"\nnamespace zentaril {\nusing zentaril::Table;\n'
                          'int second(int x) { return first(x); }\n}\n'}
        self.assertEqual(batches(files), [{'a.cpp', 'b.cpp'}])

    def test_two_headers_that_define_the_same_struct_keep_their_readers_apart(self):
        files = {'place.h': '#pragma once\nnamespace zentaril {\nstruct Place { int x; };\n}\n',
                 'viewer.h': '#pragma once\nnamespace zentaril {\nstruct Place { int row; int column; };\n}\n',
                 'declared.h': '#pragma once\nnamespace zentaril {\nstruct Place;\nvoid show(const Place& p);\n}\n',
                 'a.cpp': '#include "place.h"\nnamespace zentaril {\nint a() { return Place{}.x; }\n}\n',
                 'b.cpp': '#include "viewer.h"\nnamespace zentaril {\nint b() { return Place{}.row; }\n}\n',
                 'c.cpp': '#include "declared.h"\nnamespace zentaril {\nint c() { return 3; }\n}\n'}
        self.assertFalse(together(files, 'a.cpp', 'b.cpp'))
        # A declaration without the body is the same struct as either.
        self.assertTrue(together(files, 'a.cpp', 'c.cpp'))

    def test_headers_with_different_templates_after_attributes_do_not_keep_readers_apart(self):
        files = {'spread.h': '#pragma once\nnamespace zentaril {\ntemplate <typename T>\n'
                             '[[nodiscard]] T spread(T a) { return a; }\n}\n',
                 'narrow.h': '#pragma once\nnamespace zentaril {\ntemplate <typename T>\n'
                             '[[nodiscard]] T narrow(T a) { return a; }\n}\n',
                 'a.cpp': '#include "spread.h"\nnamespace zentaril {\nint a() { return spread(1); }\n}\n',
                 'b.cpp': '#include "narrow.h"\nnamespace zentaril {\nint b() { return narrow(2); }\n}\n'}
        self.assertEqual(batches(files), [{'a.cpp', 'b.cpp'}])

    def test_a_nested_testing_namespace_keeps_apart_a_file_that_means_googletests(self):
        files = {'helper.h': '#pragma once\nnamespace zentaril::testing {\nint noise();\n}\n',
                 'a_test.cpp': '#include "helper.h"\nnamespace zentaril {\nnamespace {\n'
                               'TEST(A, One) { EXPECT_EQ(testing::noise(), 0); }\n}\n}\n',
                 'b_test.cpp': 'namespace zentaril {\nnamespace {\n'
                               'TEST(B, One) { SCOPED_TRACE(testing::Message() << 1); }\n}\n}\n',
                 'c_test.cpp': 'namespace zentaril {\nnamespace {\n'
                               'TEST(C, One) { SCOPED_TRACE(::testing::Message() << 1); }\n}\n}\n'}
        self.assertFalse(together(files, 'a_test.cpp', 'b_test.cpp'))
        self.assertTrue(together(files, 'a_test.cpp', 'c_test.cpp'))

    def test_a_directive_for_another_namespace_or_a_macro_is_compiled_alone(self):
        files = {'a_test.cpp': 'using namespace zentaril;\n' + TESTS % 'TEST(A, One) {}',
                 'b_test.cpp': TESTS % 'TEST(B, One) {}',
                 'c_test.cpp': TESTS % 'TEST(C, One) {}',
                 'd_test.cpp': 'using namespace std::chrono_literals;\n' + TESTS % 'TEST(D, One) {}',
                 'e_test.cpp': '#include <vector>\n#define CHECKED 1\n' + TESTS % 'TEST(E, One) {}',
                 'f_test.cpp': '#undef NDEBUG\n#include <cassert>\n' + TESTS % 'TEST(F, One) {}'}
        self.assertEqual(batches(files), [{'b_test.cpp', 'c_test.cpp', 'd_test.cpp'}])

    def test_a_macro_the_file_removes_again_is_no_reason_to_compile_it_alone(self):
        local = '#define TWICE(x) (2 * (x))\nint four() { return TWICE(2); }\n#undef TWICE\n'
        either = ('#ifdef __GNUC__\n#define FAST __attribute__((hot))\n#else\n#define FAST\n#endif\n'
                  'FAST int five() { return 5; }\n#undef FAST\n')
        cases = {
            'removed at the end': (local, True),
            'one of two definitions, removed once': (either, True),
            'a header included after it': (
                '#define TWICE(x) (2 * (x))\n#include <vector>\nint four() { return TWICE(2); }\n'
                '#undef TWICE\n', False),
            'left defined': ('#define TWICE(x) (2 * (x))\nint four() { return TWICE(2); }\n', False),
            'one it did not define removed': ('#undef TWICE\nint four() { return 4; }\n', False),
        }
        for case, (text, batched) in cases.items():
            with self.subTest(case):
                files = {'a.cpp': text, 'b.cpp': 'int six() { return 6; }\n'}
                self.assertEqual(together(files, 'a.cpp', 'b.cpp'), batched)
        # A file that defines the macro too, or reads a header that does,
        # is kept apart from it.
        files = {'a.cpp': local, 'b.cpp': local.replace('four', 'eight'),
                 'twice.h': '#pragma once\n#define TWICE(x) ((x) + (x))\n',
                 'c.cpp': '#include "twice.h"\nint ten() { return TWICE(5); }\n'}
        self.assertFalse(together(files, 'a.cpp', 'b.cpp'))
        self.assertFalse(together(files, 'a.cpp', 'c.cpp'))

    def test_the_definition_of_a_variable_its_header_declares_extern_is_not_the_files_own(self):
        header = '#pragma once\nnamespace z {\nextern const int limits[2];\n}\n'
        files = {'table.h': header,
                 'table.cpp': '#include "table.h"\nnamespace z {\nconst int limits[2] = {1, 2};\n}\n',
                 'use.cpp': '#include "table.h"\nnamespace z {\nint first() { return limits[0]; }\n}\n',
                 'own.cpp': 'namespace z {\nconst int limits[2] = {3, 4};\n}\n'}
        self.assertTrue(together(files, 'table.cpp', 'use.cpp'))
        # A file that defines a variable of that name for itself still
        # meets the header's.
        self.assertFalse(together(files, 'own.cpp', 'use.cpp'))

    def test_statements_that_declare_nothing_keep_no_files_apart(self):
        cases = {
            'assertion': ('static_assert(sizeof(int) == 4);', 'static_assert(sizeof(char) == 1);'),
            'variable set by a lambda': ('const bool a = [] { return true; }();',
                                         'const bool b = [] { return false; }();'),
            'vector type': ('typedef int V8 __attribute__((vector_size(32)));',
                            'typedef float W8 __attribute__((vector_size(32), aligned(4)));'),
            'explicit instantiations': ('template <class T> T zero();\ntemplate int zero<int>();',
                                        'template <class T> T one();\ntemplate float one<float>();'),
        }
        for case, (a, b) in cases.items():
            with self.subTest(case):
                files = {'a.cpp': a + '\n', 'b.cpp': b + '\n'}
                self.assertTrue(together(files, 'a.cpp', 'b.cpp'))
        # The names those declare still meet.
        for a, b in [('typedef int V8 __attribute__((vector_size(32)));',
                      'typedef float V8 __attribute__((vector_size(32)));'),
                     ('const bool a = [] { return true; }();', 'const bool a = [] { return 0; }();'),
                     ('template <class T> T zero();\ntemplate int zero<int>();',
                      'template <class T> T zero();\ntemplate int zero<int>();')]:
            with self.subTest(a):
                files = {'a.cpp': a + '\n', 'b.cpp': b + '\n'}
                self.assertFalse(together(files, 'a.cpp', 'b.cpp'))

    def test_the_same_using_declaration_in_two_files_does_not_keep_them_apart(self):
        head = '#include "calls.h"\n'
        files = {'calls.h': 'namespace calls {\nint ok();\n}\n',
                 'a_test.cpp': head + TESTS % 'using calls::ok;\nTEST(A, One) {}',
                 'b_test.cpp': head + TESTS % 'using calls::ok;\nTEST(B, One) {}',
                 'c_test.cpp': head + TESTS % 'int ok() { return 1; }\nTEST(C, One) {}',
                 'd_test.cpp': head + TESTS % 'using other::ok;\nTEST(D, One) {}'}
        self.assertTrue(together(files, 'a_test.cpp', 'b_test.cpp'))
        self.assertFalse(together(files, 'a_test.cpp', 'c_test.cpp'))
        self.assertFalse(together(files, 'a_test.cpp', 'd_test.cpp'))

    def test_the_files_that_clash_with_others_are_placed_first(self):
        # Taken in their order, a and b would fill the one batch of two and
        # leave c and d, which clash, a translation unit each.
        files = {'a_test.cpp': TESTS % 'TEST(A, One) {}',
                 'b_test.cpp': TESTS % 'TEST(B, One) {}',
                 'c_test.cpp': TESTS % 'int call() { return 1; }\nTEST(C, One) {}',
                 'd_test.cpp': TESTS % 'int call() { return 2; }\nTEST(D, One) {}'}
        found = batches(files, size=2)
        self.assertEqual(sorted(len(b) for b in found), [2, 2])
        self.assertFalse(together(files, 'c_test.cpp', 'd_test.cpp', size=2))

    def test_the_programs_of_one_run_are_batched_apart(self):
        with tempfile.TemporaryDirectory() as root:
            path = {}
            for name in ('a', 'b', 'c', 'd'):
                path[name] = os.path.join(root, f'{name}_test.cpp')
                with open(path[name], 'w', encoding='utf-8') as f:
                    f.write(TESTS % f'TEST({name.upper()}, One) {{}}')
            out = subprocess.run([sys.executable, SCRIPT, '8', '--program', 'first', path['a'],
                                  path['b'], '--program', 'second', path['c'], '--program',
                                  'third', path['d']],
                                 capture_output=True, text=True, check=True).stdout
        self.assertEqual(sorted(out.splitlines()),
                         [f'first_0|{path["a"]}', f'first_0|{path["b"]}'])

    def test_each_program_takes_the_size_given_before_it(self):
        with tempfile.TemporaryDirectory() as root:
            paths = []
            for n in range(12):
                paths.append(os.path.join(root, f'{n}_test.cpp'))
                with open(paths[-1], 'w', encoding='utf-8') as f:
                    f.write(TESTS % f'TEST(S{n}, One) {{}}')
            out = subprocess.run([sys.executable, SCRIPT, '2', '--program', 'first'] + paths[:4]
                                 + ['--size', '4', '--program', 'second'] + paths[4:8]
                                 + ['--program', 'third'] + paths[8:],
                                 capture_output=True, text=True, check=True).stdout
        sizes = {}
        for line in out.splitlines():
            group = line.split('|', 1)[0]
            sizes[group] = sizes.get(group, 0) + 1
        self.assertEqual(sizes, {'first_0': 2, 'first_1': 2, 'second_0': 4, 'third_0': 4})

    def test_explain_says_which_files_are_alone_and_which_names_keep_files_apart(self):
        with tempfile.TemporaryDirectory() as root:
            texts = {'a.cpp': 'int call() { return 1; }\n', 'b.cpp': 'int call() { return 2; }\n',
                     'c.cpp': 'int other() { return 3; }\n',
                     'd.cpp': 'using namespace std::chrono;\nusing namespace zentaril;\n'}
            paths = []
            for name, text in texts.items():
                paths.append(os.path.join(root, name))
                with open(paths[-1], 'w', encoding='utf-8') as f:
                    f.write(text)
            out = subprocess.run([sys.executable, SCRIPT, '--explain', '8', '--program', 'lib'] + paths,
                                 capture_output=True, text=True, check=True).stdout
        lines = [line.replace(root + os.sep, '') for line in out.splitlines()]
        self.assertIn('lib: alone d.cpp: using namespace zentaril', lines)
        self.assertEqual([line for line in lines if ' apart ' in line],
                         ['lib: apart a.cpp b.cpp: both declare call'])
        self.assertEqual(sorted(line for line in lines if ' batch ' in line),
                         ['lib: batch 0: a.cpp c.cpp', 'lib: batch 1: b.cpp'])

    def test_batches_hold_at_most_the_size(self):
        files = {f'{n}_test.cpp': TESTS % f'TEST(S{n}, One) {{}}' for n in range(5)}
        self.assertEqual(sorted(len(b) for b in batches(files, size=2)), [2, 2])


if __name__ == '__main__':
    unittest.main()
