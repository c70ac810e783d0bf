#!/usr/bin/env python3
"""Groups the sources of one program into unity batches whose files share no
name at file scope.

    unity_groups.py [--cache <file>] [--explain] <batch size> <source>...
    unity_groups.py [--cache <file>] [--explain] <batch size> [--size <n>] --program <name> <source>...
                    [[--size <n>] --program ...]

Prints one line "<group>|<source>" for each source put in a batch; a source
left out of every batch (printed nowhere) is compiled by itself. With
--explain it prints instead why: "alone <source>: <reason>" for each source
compiled by itself, "apart <source> <source>: <the names that meet>" for
each pair kept out of one batch, and "batch <n>: <sources>". Given the
sources of several programs, each after its --program, it batches each
program's sources apart and names the groups "<program>_<group>": one run
for every program of a build reads the cache of earlier runs once. A --size
before a --program sets the batch size for it and the programs after it. In a unity
batch the files are one translation unit, so two files that both define a
helper `call` or a struct `Case` in their anonymous namespaces, or the same
TEST, would clash; this reads each file's declarations outside any function
or class body and keeps files with a name in common apart. It reads a little
more than the declarations (a name declared twice is taken as a clash even
where C++ would allow it), which only makes a batch smaller.

A batch's files also see the names of every header any of them includes, so
a file's own names must not meet those of the project headers (under src/
and tests/) that the others include and it does not. A using-directive at
file scope (`using namespace x;`) makes a namespace's names visible to the
files after it in the batch; the tests' helper namespace is covered by the
headers' names, and a file with a directive for any other namespace is
compiled by itself, as is a file that defines or removes a macro, but for
one that removes every macro it defines again before its end and includes
nothing after it.

A name a file declares for itself (in an anonymous namespace, static, a
variable, a type or an alias) would hide a name of the same spelling in an
outer namespace from the files after it, and so change what their code
means without an error: such a name must not be declared by any header the
other files of the batch include either, even one this file includes too.
A library source's definitions of the functions its header declares are
the same entities in every file, so they are kept apart only from files
that declare the same name themselves.
"""

import json
import os
import re
import sys

KEYWORDS = {
    "alignas", "alignof", "auto", "bool", "break", "case", "catch", "char", "class", "const",
    "consteval", "constexpr", "constinit", "continue", "decltype", "default", "delete", "do",
    "double", "else", "enum", "explicit", "extern", "false", "float", "for", "friend", "if",
    "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "nullptr", "operator",
    "private", "protected", "public", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typename", "union", "unsigned", "using", "virtual",
    "void", "volatile", "while", "requires", "concept", "const_cast", "reinterpret_cast",
    "dynamic_cast", "typeid",
}
TEST_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "TYPED_TEST_SUITE",
               "INSTANTIATE_TEST_SUITE_P", "INSTANTIATE_TYPED_TEST_SUITE_P",
               "REGISTER_TYPED_TEST_SUITE_P", "TYPED_TEST_SUITE_P"}

# The namespaces that exist both at the top and nested in ours.
NESTED_NAMESPACES = {"testing"}

TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<pp>^[ \t]*\#(?:[^\n\\]|\\.)*)
  | (?P<str>R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*')
  | (?P<id>[A-Za-z_]\w*)
  | (?P<num>\d[\w.']*)
  | (?P<op>::|->|.)
""", re.S | re.M | re.X)


def tokens(text):
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ("ws", "comment"):
            continue
        if kind == "delim":
            kind = "str"
        yield kind, m.group()


def file_scope(text):
    """The names a file declares outside function and class bodies, those of
    them that could hide a name of an outer namespace, and the namespaces it
    pulls in with using-directives there."""
    names = set()
    hiding = set()
    aliases = set()
    directives = set()
    uses = set()
    stack = []  # for each open brace: True when it opens a namespace
    anonymous = []  # for each open brace: True when it opens an anonymous namespace
    statement = []  # the tokens of the declaration at namespace level so far
    parens = 0
    macros = set()  # the macros the file has defined and not removed yet
    defined_any = False
    toks = list(tokens(text))
    i = 0
    while i < len(toks):
        kind, tok = toks[i]
        if kind == "pp":
            # A macro defined in the file reaches every file after it in a
            # batch, and so does one it removes: such a file is kept alone,
            # unless it removes each macro it defines before its end and
            # includes nothing after the first (a header included there may
            # have been read already by a file before it in the batch, and
            # then would not see the macro). The macro's name is kept as
            # "#<name>", which a header's macro of that name meets.
            m = re.match(r"[ \t]*#[ \t]*(define|undef|include)\b[ \t]*(\w*)", tok)
            if m and m.group(1) == "define":
                names.add("#" + m.group(2))
                macros.add(m.group(2))
                defined_any = True
            elif m and m.group(1) == "undef":
                if m.group(2) in macros:
                    macros.discard(m.group(2))
                else:
                    directives.add("#define")
            elif m and defined_any:
                directives.add("#define")
            i += 1
            continue
        at_namespace_level = all(stack)
        if at_namespace_level and parens > 0 and tok in "{}":
            # A brace inside a declaration's parentheses (a default argument
            # `= {}`) is part of the declaration.
            statement.append((kind, tok))
        elif tok == "{":
            opens_namespace = at_namespace_level and parens == 0 and (
                (statement and statement[0][1] == "namespace")
                or (len(statement) >= 2 and statement[0][1] == "extern"))
            is_anonymous = False
            if at_namespace_level and parens == 0 and not opens_namespace:
                declare(statement, names, directives, hiding, aliases, any(anonymous), True)
                statement = []
            elif opens_namespace:
                # A namespace inside another (zentaril::testing) hides a
                # namespace of the same name at the top (GoogleTest's
                # ::testing) from code in the outer one.
                inner = [t for k, t in statement[1:] if k == "id"]
                if stack or len(inner) > 1:
                    names.update(inner[1:] if not stack else inner)
                is_anonymous = statement[0][1] == "namespace" and not inner
                statement = []
            stack.append(opens_namespace)
            anonymous.append(is_anonymous)
        elif tok == "}":
            if stack:
                stack.pop()
                anonymous.pop()
            if all(stack):
                statement = []
        elif at_namespace_level:
            if tok == "(":
                parens += 1
            elif tok == ")":
                parens -= 1
            if tok == ";" and parens == 0:
                declare(statement, names, directives, hiding, aliases, any(anonymous), False)
                statement = []
            else:
                statement.append((kind, tok))
        # A name used as a namespace without a leading ::, which a nested
        # namespace of that name in another file's headers would take over.
        if kind == "id" and tok in NESTED_NAMESPACES and i + 1 < len(toks) \
                and toks[i + 1][1] == "::" and (i == 0 or toks[i - 1][1] != "::"):
            uses.add(tok)
        i += 1
    if macros:
        directives.add("#define")
    return names, hiding, aliases, directives, uses


def declare(statement, names, directives, hiding, aliases, in_anonymous, body):
    """Adds the name a declaration at namespace level declares to names, and
    to hiding too unless it is a function of a named namespace (a header's
    function defined here) or a member defined outside its class; an alias
    goes to aliases as well, as "name=what it stands for"."""
    if not statement:
        return
    name, shared = declared(statement, directives, body)
    if name is None:
        return
    names.add(name)
    if isinstance(shared, str) and shared.startswith("="):
        aliases.add(name + shared)
        hiding.add(name)
        return
    if isinstance(shared, str) and shared.startswith("using "):
        # A using-declaration names an entity declared elsewhere, which the
        # other files that see that name see as well; the same one spelled
        # the same way in two files declares the same thing twice, which a
        # namespace allows.
        aliases.add(name + "=" + shared)
        return
    if statement[0][1] == "extern" and not in_anonymous and not body:
        # A variable declared extern (`extern const int limit;`) is one
        # entity in every file; the source that defines it marks it so.
        names.add("extern:" + name)
    elif in_anonymous or not shared or statement[0][1] == "static":
        hiding.add(name)
    # The further declarators of one declaration (`int w = 320, h = 200;`):
    # the first name after each comma outside brackets. A class's head has
    # none: the names after its commas are its bases.
    for k, t in statement:
        if t in ("(", "="):
            break
        if t in ("struct", "class", "union", "enum"):
            return
    depth = 0
    after_comma = False
    for k, t in statement:
        if t in "([{<":
            depth += 1
        elif t in ")]}>":
            depth -= 1
        elif t == "," and depth == 0:
            after_comma = True
        elif after_comma and k == "id" and t not in KEYWORDS:
            names.add(t)
            hiding.add(t)
            after_comma = False


def without_attributes(statement):
    """The declaration without the attributes before it ([[nodiscard]]),
    which name nothing."""
    while len(statement) >= 2 and statement[0][1] == "[" and statement[1][1] == "[":
        end = next((n for n in range(2, len(statement) - 1)
                    if statement[n][1] == "]" and statement[n + 1][1] == "]"), None)
        if end is None:
            break
        statement = statement[end + 2:]
    return statement


def without_gnu_attributes(statement):
    """The declaration without its `__attribute__((...))`s."""
    out = []
    n = 0
    while n < len(statement):
        if statement[n][1] == "__attribute__" and n + 1 < len(statement) and statement[n + 1][1] == "(":
            depth = 0
            n += 1
            while n < len(statement):
                depth += (statement[n][1] == "(") - (statement[n][1] == ")")
                n += 1
                if depth == 0:
                    break
            continue
        out.append(statement[n])
        n += 1
    return out


def declared(statement, directives, body):
    """The name a declaration declares and whether it is one that other files
    may declare as the same entity (a function with external linkage or a
    member of a class), "using <what it names>" for a using-declaration,
    "=<what it stands for>" for an alias; or (None, False)."""
    statement = without_attributes(statement)
    if not statement:
        return None, False
    words = [t for k, t in statement]
    first = words[0]
    # What is left of a statement after a lambda's body at namespace level
    # (`const bool x = [] { ... }();`), and an assertion, declare nothing.
    if first in ("(", ")", "static_assert"):
        return None, False
    # A GNU attribute (`typedef int V __attribute__((vector_size(32)));`)
    # names nothing either.
    if "__attribute__" in words:
        statement = without_gnu_attributes(statement)
        words = [t for k, t in statement]
    if first == "template" and len(words) > 1 and words[1] != "<":
        # An explicit instantiation (`template int f<int>();`): two of the
        # same in one translation unit are an error, other ones are not.
        return "".join(words), True
    if first == "using":
        if len(words) > 1 and words[1] == "namespace":
            target = "".join(words[2:])
            # The literal suffixes of the standard library declare no names
            # a test would define.
            if not target.startswith("std::"):
                directives.add(target)
            return None, False
        if len(words) > 2 and words[2] == "=":
            return words[1], "=" + " ".join(words[3:])
        return words[-1], "using " + "".join(words[1:])
    if first == "namespace" and len(words) > 2 and words[2] == "=":
        return words[1], "=" + " ".join(words[3:])
    if first in TEST_MACROS:
        return first + ":" + "".join(words), False
    if first == "template":
        # Skip the template's parameter list and the attributes after it
        # (`template <class T> [[nodiscard]] T f();`).
        depth = 0
        for n, w in enumerate(words):
            if w == "<":
                depth += 1
            elif w == ">":
                depth -= 1
                if depth == 0:
                    words = words[n + 1:]
                    statement = statement[n + 1:]
                    break
        statement = without_attributes(statement)
        words = [t for k, t in statement]
        if not words:
            return None, False
        first = words[0]
    for n, w in enumerate(words):
        if w in ("struct", "class", "enum", "union") and n + 1 < len(words):
            rest = [x for x in words[n + 1:] if x not in ("class", "struct")]
            if rest and re.match(r"[A-Za-z_]", rest[0]):
                if len(rest) >= 2 and rest[1] == "<":
                    # A specialization of a template declared elsewhere
                    # (`template <> struct JsonRecord<Pin>`) declares the
                    # template for those arguments alone.
                    depth = 0
                    for m, x in enumerate(rest[1:], 1):
                        depth += (x == "<") - (x == ">")
                        if depth == 0:
                            return "".join(rest[: m + 1]), True
                if len(rest) >= 3 and rest[1] == "::" and re.match(r"[A-Za-z_]", rest[2]):
                    # A nested class declared in its class and defined here.
                    return rest[0] + "::" + rest[2], True
                # A class declared without its body (`struct S;`) is the
                # one defined elsewhere.
                return rest[0], not body
            return None, False
        if w == "(" or w == "=" or w == "{" or w == "[":
            # The declared name is the identifier just before, unless that is
            # a macro's or an operator's (then the whole head is the name).
            j = n - 1
            while j >= 0 and words[j] in (">", "&", "*"):
                j -= 1
            if j >= 0 and re.match(r"[A-Za-z_]\w*$", words[j]) and words[j] not in KEYWORDS:
                if words[j].isupper() and w == "(":
                    return "".join(words), False
                # A member defined outside its class keeps its class.
                k = j
                while k >= 2 and words[k - 1] == "::" and re.match(r"\w", words[k - 2]):
                    k -= 2
                # A function's name comes before its parameters; a variable
                # (`int x = 1;`, `T x{...}`, `T x[3]`) is the file's own.
                return "".join(words[k : j + 1]), w == "(" or k < j
            return "".join(words[: n + 1]), False
    # A declaration with neither: `int x;`, `struct S;`
    idents = [w for k, w in statement if k == "id" and w not in KEYWORDS]
    if idents:
        return idents[-1], False
    return None, False


# Raised whenever what a file's reading yields changes, so that the cache
# of earlier runs is read again.
READER_VERSION = 11

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


class Reader:
    """Reads the project's files once each: their file-scope names and the
    project headers they include."""

    def __init__(self, root, cache_file):
        self.dirs = [os.path.join(root, "src"), os.path.join(root, "tests")]
        self.parsed = {}
        self.closures = {}
        # What earlier runs read, by file, while the file is unchanged:
        # configuring reads every test program's files again.
        self.cache_file = cache_file
        self.cache = {}
        if cache_file and os.path.isfile(cache_file):
            try:
                with open(cache_file, encoding="utf-8") as f:
                    self.cache = json.load(f)
            except (OSError, ValueError):
                self.cache = {}

    def parse(self, path):
        if path not in self.parsed:
            st = os.stat(path)
            stamp = [READER_VERSION, st.st_mtime_ns, st.st_size]
            hit = self.cache.get(path)
            if hit and hit[0] == stamp and len(hit) == 7:
                names, directives, includes, uses, hiding, aliases = (
                    set(hit[1]), set(hit[2]), hit[3], set(hit[4]), set(hit[5]), set(hit[6]))
            else:
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                names, hiding, aliases, directives, uses = file_scope(text)
                here = os.path.dirname(path)
                includes = []
                for name in INCLUDE.findall(text):
                    for d in [here] + self.dirs:
                        candidate = os.path.normpath(os.path.join(d, name))
                        if os.path.isfile(candidate):
                            includes.append(candidate)
                            break
                self.cache[path] = [stamp, sorted(names), sorted(directives), includes,
                                    sorted(uses), sorted(hiding), sorted(aliases)]
            self.parsed[path] = (names, directives, includes, uses, hiding, aliases)
        return self.parsed[path]

    def save(self):
        if self.cache_file:
            scratch = self.cache_file + ".new"
            with open(scratch, "w", encoding="utf-8") as f:
                json.dump(self.cache, f)
            os.replace(scratch, self.cache_file)

    def reach(self, path):
        """The project headers the file reaches."""
        seen = set()
        todo = list(self.parse(path)[2])
        while todo:
            h = todo.pop()
            if h not in seen:
                seen.add(h)
                todo.extend(self.parse(h)[2])
        return seen

    def of_headers(self, headers):
        """The names, the names that could hide others, and the aliases of
        the given headers together."""
        names, hiding, aliases = set(), set(), set()
        for h in headers:
            n, _, _, _, hd, al = self.parse(h)
            names |= n
            hiding |= hd
            aliases |= al
        return names, hiding, aliases

    def visible(self, path):
        """The file-scope names of every project header the file reaches."""
        if path not in self.closures:
            self.closures[path] = set()  # a cycle ends here
            seen = set()
            todo = list(self.parse(path)[2])
            while todo:
                h = todo.pop()
                if h in seen:
                    continue
                seen.add(h)
                names, _, includes, _, _, _ = self.parse(h)
                self.closures[path] |= names
                todo.extend(includes)
        return self.closures[path]


def describe(reader, s):
    """What the batching needs to know of one source, or None for a source
    that is compiled by itself."""
    names, directives, _, uses, hiding, aliases = reader.parse(s)
    if directives - {"zentaril::testing"}:
        return None
    seen = set(reader.visible(s))
    # The definition of a variable that a header it includes declares
    # extern is that variable, the one the other files see, not a name of
    # the file's own.
    externs = {n.split(":", 1)[1] for n in seen if n.startswith("extern:")}
    return {"files": [s], "names": set(names), "seen": seen, "uses": set(uses),
            "hiding": set(hiding) - externs, "aliases": set(aliases), "reach": set(reader.reach(s))}


def fits(reader, b, f):
    """Whether the source described by f can join the batch b."""
    return clash(reader, b, f) is None


def clash(reader, b, f):
    """Why the source described by f cannot join the batch b, in a few
    words with the names that meet; None when it can."""
    names, seen, uses, hiding, aliases, reach = (
        f["names"], f["seen"], f["uses"], f["hiding"], f["aliases"], f["reach"])
    # A name of this file must meet neither a name of the batch's files nor
    # a name their headers bring that this file's do not, and the other way
    # round; a namespace this file uses from the top must not be declared
    # nested by the batch if it is not by this file's own headers, and the
    # other way round.
    # The same alias for the same thing may be declared again.
    same = {a.split("=", 1)[0] for a in aliases & b["aliases"]}
    met = (names - same) & (b["names"] - same)
    if met:
        return "both declare " + ", ".join(sorted(met))
    met = names & (b["seen"] - seen)
    if met:
        return "declares what the other's headers do: " + ", ".join(sorted(met))
    met = b["names"] & (seen - b["seen"])
    if met:
        return "its headers declare what the other does: " + ", ".join(sorted(met))
    # Nor may a name of one that could hide another's be declared anywhere
    # the other reads, its own headers included.
    met = (hiding - same) & ((b["names"] - same) | b["seen"])
    if met:
        return "declares for itself what the other sees: " + ", ".join(sorted(met))
    met = (b["hiding"] - same) & ((names - same) | seen)
    if met:
        return "sees what the other declares for itself: " + ", ".join(sorted(met))
    # Nor may a header only this file reaches declare for itself a name that
    # a header only the batch reaches declares, and the other way round: two
    # headers that each define a struct S meet in one translation unit.
    _, mine_h, mine_a = reader.of_headers(reach - b["reach"])
    _, theirs_h, theirs_a = reader.of_headers(b["reach"] - reach)
    same_h = {a.split("=", 1)[0] for a in mine_a & theirs_a}
    met = (mine_h - same_h) & theirs_h
    if met:
        return "headers only one reaches both declare " + ", ".join(sorted(met))
    mine = names | seen
    theirs = b["names"] | b["seen"]
    met = uses & (theirs - mine) | b["uses"] & (mine - theirs)
    if met:
        return "uses from the top a namespace the other nests: " + ", ".join(sorted(met))
    return None


def join(b, f):
    b["files"] += f["files"]
    for key in ("names", "seen", "uses", "hiding", "aliases", "reach"):
        b[key] |= f[key]


def batches_of(reader, size, sources):
    """The sources in batches of at most size files. The files that clash
    with the most others are placed first, each in the first batch it fits:
    taken in the order given, the files that fit with anything fill the
    first batches and leave the ones that clash with many a batch each."""
    described = [f for f in (describe(reader, s) for s in sources) if f is not None]
    clashes = [sum(1 for g in described if g is not f and not fits(reader, g, f)) for f in described]
    order = sorted(range(len(described)), key=lambda n: -clashes[n])
    batches = []
    for n in order:
        f = described[n]
        for b in batches:
            if len(b["files"]) < size and fits(reader, b, f):
                join(b, f)
                break
        else:
            batches.append(f)
    # Each batch lists its files in the order given.
    place = {s: n for n, s in enumerate(sources)}
    for b in batches:
        b["files"].sort(key=place.get)
    return batches


def explain(reader, size, sources, root):
    """Why the sources are batched as they are: each file compiled by itself
    and what keeps it alone, each pair of files kept apart and the names
    that meet, and the batches made."""
    def short(path):
        inside = os.path.commonpath([os.path.abspath(path), root]) == root
        return os.path.relpath(path, root) if inside else path
    lines = []
    described = []
    for s in sources:
        f = describe(reader, s)
        if f is None:
            directives = reader.parse(s)[1] - {"zentaril::testing"}
            why = ", ".join("defines or removes a macro" if d == "#define" else "using namespace " + d
                            for d in sorted(directives))
            lines.append(f"alone {short(s)}: {why}")
        else:
            described.append(f)
    for n, f in enumerate(described):
        for g in described[n + 1:]:
            why = clash(reader, g, f)
            if why is not None:
                lines.append(f"apart {short(f['files'][0])} {short(g['files'][0])}: {why}")
    for n, b in enumerate(batches_of(reader, size, sources)):
        lines.append(f"batch {n}: " + " ".join(short(s) for s in b["files"]))
    return lines


def main():
    args = sys.argv[1:]
    cache_file = None
    if len(args) >= 2 and args[0] == "--cache":
        cache_file = args[1]
        args = args[2:]
    explaining = bool(args) and args[0] == "--explain"
    if explaining:
        args = args[1:]
    size = int(args[0])
    args = args[1:]
    programs = []
    if args and args[0] in ("--program", "--size"):
        sized = False
        for a in args:
            if sized:
                size = int(a)
                sized = False
            elif programs and programs[-1][1] is None:
                programs[-1][1] = a
            elif a == "--size":
                sized = True
            elif a == "--program":
                programs.append([size, None, []])
            else:
                programs[-1][2].append(a)
        programs = [(name + "_", n, sources) for n, name, sources in programs]
    else:
        programs = [("", size, args)]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    reader = Reader(root, cache_file)
    lines = []
    for prefix, size, sources in programs:
        if explaining:
            lines += [f"{prefix[:-1]}: {line}" if prefix else line
                      for line in explain(reader, size, sources, root)]
            continue
        n = 0
        for b in batches_of(reader, size, sources):
            if len(b["files"]) < 2:
                continue
            lines += [f"{prefix}{n}|{s}" for s in b["files"]]
            n += 1
    reader.save()
    if lines:
        print("\n".join(lines))


if __name__ == "__main__":
    main()
