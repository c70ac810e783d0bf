#!/usr/bin/python3
"""The names of the tests that passed only on their second run, read from a
real CTest run of a small project: one test that fails once and then passes,
one that always passes and one that always fails."""
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts',
                      'second_runs')

PROJECT = '''cmake_minimum_required(VERSION 3.20)
project(flakes NONE)
enable_testing()
add_test(NAME fails_once COMMAND sh -c "if [ -f once ]; then exit 0; fi; touch once; exit 1")
add_test(NAME a_test_with_a_name_longer_than_the_column_ctest_pads_to_fails_once
         COMMAND sh -c "if [ -f twice ]; then exit 0; fi; touch twice; exit 1")
add_test(NAME always_passes COMMAND true)
add_test(NAME always_fails COMMAND false)
'''


class SecondRuns(unittest.TestCase):
    def test_names_only_the_tests_that_passed_on_their_second_run(self):
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, 'CMakeLists.txt'), 'w', encoding='utf-8') as f:
                f.write(PROJECT)
            build = os.path.join(root, 'build')
            subprocess.run(['cmake', '-S', root, '-B', build], check=True, capture_output=True)
            run = subprocess.run(['ctest', '--test-dir', build, '-j', '4',
                                  '--repeat', 'until-pass:2'], capture_output=True, text=True)
            self.assertNotEqual(run.returncode, 0, 'the test that always fails fails the run')
            names = subprocess.run([SCRIPT], input=run.stdout, capture_output=True, text=True,
                                   check=True).stdout.split()
        self.assertEqual(sorted(names), [
            'a_test_with_a_name_longer_than_the_column_ctest_pads_to_fails_once', 'fails_once'])


if __name__ == '__main__':
    unittest.main()
