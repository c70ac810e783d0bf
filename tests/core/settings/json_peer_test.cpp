// Python's json module and Node's JSON.parse as accept/reject oracles for the
// JSON reader, over generated documents, most of them damaged on purpose.
//
// Documented differences, which the oracle scripts mark as "not comparable"
// rather than compare:
// - Python accepts NaN, Infinity and -Infinity; both peers read a number
//   beyond the double range as an infinity; the reader refuses both ("expected
//   value", "number out of range").
// - Both peers accept \u escapes of lone surrogates; the reader refuses them.
// - Neither peer limits nesting to 127 levels; the documents here stay far
//   below that.
// Both peers keep the last of repeated keys, as the value parser does, and
// both refuse bytes that are not UTF-8 (Node with a fatal TextDecoder).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings/json_value.h"

namespace zentaril {
namespace {

class DocumentMaker {
public:
    explicit DocumentMaker(uint64_t seed) : rng_(seed) {}

    std::string document() {
        std::string doc;
        space(doc);
        value(doc, 0);
        space(doc);
        if (pick(10) < 6) {
            const int damage = 1 + pick(3);
            for (int i = 0; i < damage; ++i) mutate(doc);
        }
        return doc;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    void space(std::string& out) {
        static const char* blanks[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
        out += blanks[pick(7)];
    }

    void number(std::string& out) {
        static const char* fixed[] = {"0", "-0", "18446744073709551615", "18446744073709551616",
                                      "-9223372036854775808", "-9223372036854775809", "1e308",
                                      "2.5e-308", "4.9e-324", "1E+2", "0.000001", "123456789.25"};
        if (pick(4) == 0) {
            out += fixed[pick(12)];
            return;
        }
        if (pick(3) == 0) out += '-';
        if (pick(4) == 0) {
            out += '0';
        } else {
            out += static_cast<char>('1' + pick(9));
            for (int i = pick(8); i > 0; --i) out += static_cast<char>('0' + pick(10));
        }
        if (pick(3) == 0) {
            out += '.';
            for (int i = 1 + pick(4); i > 0; --i) out += static_cast<char>('0' + pick(10));
        }
        if (pick(4) == 0) {
            out += "eE"[pick(2)];
            if (pick(2)) out += "+-"[pick(2)];
            for (int i = 1 + pick(2); i > 0; --i) out += static_cast<char>('0' + pick(10));
        }
    }

    void string(std::string& out) {
        static const char* pieces[] = {"a",      "key",    "\\n",     "\\\"",    "\\\\",
                                       "\\/",    "\\u0041", "\\u00e9", "\\ud83d\\ude00",
                                       "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", " ",
                                       "\\t",    "\\b\\f\\r", "\\u0000", "0123456789"};
        out += '"';
        for (int i = pick(6); i > 0; --i) out += pieces[pick(17)];
        out += '"';
    }

    void value(std::string& out, int depth) {
        const int kind = depth > 5 ? pick(5) : pick(7);
        switch (kind) {
            case 0: out += "null"; break;
            case 1: out += pick(2) ? "true" : "false"; break;
            case 2: number(out); break;
            case 3:
            case 4: string(out); break;
            case 5: {
                out += '[';
                const int n = pick(5);
                for (int i = 0; i < n; ++i) {
                    if (i) out += ',';
                    space(out);
                    value(out, depth + 1);
                    space(out);
                }
                out += ']';
                break;
            }
            default: {
                out += '{';
                const int n = pick(5);
                for (int i = 0; i < n; ++i) {
                    if (i) out += ',';
                    space(out);
                    string(out);
                    space(out);
                    out += ':';
                    space(out);
                    value(out, depth + 1);
                }
                out += '}';
            }
        }
    }

    void mutate(std::string& doc) {
        static const char noise[] = "{}[]\",:\\ -+.eE019tfnul\x01\x1f\x7f\xff\xc3\xa9\xed\t\nxN";
        const size_t at = doc.empty() ? 0 : static_cast<size_t>(pick(static_cast<int>(doc.size())));
        const char c = noise[pick(sizeof noise - 1)];
        switch (pick(5)) {
            case 0:
                if (!doc.empty()) doc.erase(at, 1);
                break;
            case 1: doc.insert(doc.begin() + static_cast<ptrdiff_t>(at), c); break;
            case 2:
                if (!doc.empty()) doc[at] = c;
                break;
            case 3: doc.resize(at); break;
            default: {
                const std::string piece = doc.substr(at, static_cast<size_t>(pick(6)));
                doc.insert(static_cast<size_t>(pick(static_cast<int>(doc.size()) + 1)), piece);
            }
        }
    }

    std::mt19937_64 rng_;
};

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Each peer prints one character a document: 1 accepted, 0 refused, x not
// comparable (a documented difference).
const char* python_oracle = R"(import json, sys
def bad_text(v):
    if isinstance(v, str):
        return any(0xD800 <= ord(ch) <= 0xDFFF for ch in v)
    if isinstance(v, list):
        return any(bad_text(x) for x in v)
    if isinstance(v, dict):
        return any(bad_text(k) or bad_text(x) for k, x in v.items())
    return False
class Odd(Exception):
    pass
def constant(name):
    raise Odd()
def number(text):
    f = float(text)
    if f in (float('inf'), float('-inf')):
        raise Odd()
    return f
def integer(text):
    return number(text) if len(text) > 300 else int(text)
out = []
for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip())
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError:
        out.append('0'); continue
    try:
        v = json.loads(text, parse_constant=constant, parse_float=number, parse_int=integer)
        out.append('x' if bad_text(v) else '1')
    except Odd:
        out.append('x')
    except (ValueError, RecursionError):
        out.append('0')
print(''.join(out))
)";

const char* node_oracle = R"(const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
function odd(v) {
  if (typeof v === 'number') return !Number.isFinite(v);
  if (typeof v === 'string') return !v.isWellFormed();
  if (Array.isArray(v)) return v.some(odd);
  if (v && typeof v === 'object') return Object.entries(v).some(([k, x]) => odd(k) || odd(x));
  return false;
}
let out = '';
for (let i = 0; i + 1 < lines.length; i++) {
  let text;
  try { text = decoder.decode(Buffer.from(lines[i], 'hex')); } catch (e) { out += '0'; continue; }
  try { out += odd(JSON.parse(text)) ? 'x' : '1'; } catch (e) { out += '0'; }
}
console.log(out);
)";

std::string run_oracle(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class JsonPeers : public testing::Test {
protected:
    static void SetUpTestSuite() {
        DocumentMaker maker(20261215);
        for (int i = 0; i < 3000; ++i) documents_.push_back(maker.document());
        // Of this process alone: the same test may run at the same time in
        // another build tree.
        dir_ = std::filesystem::path(testing::TempDir()) /
               ("zentaril_json_peers_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        std::ofstream docs(dir_ / "documents.hex");
        for (const auto& d : documents_) docs << hex(d) << '\n';
        std::ofstream(dir_ / "oracle.py") << python_oracle;
        std::ofstream(dir_ / "oracle.js") << node_oracle;
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    static void compare(const std::string& verdicts, const char* peer) {
        ASSERT_EQ(verdicts.size(), documents_.size()) << peer << " gave no verdicts";
        int compared = 0, accepted = 0;
        for (size_t i = 0; i < documents_.size(); ++i) {
            if (verdicts[i] == 'x') continue;
            const auto& d = documents_[i];
            const bool ours = parse_json_value_bytes(
                                  std::span(reinterpret_cast<const uint8_t*>(d.data()), d.size()))
                                  .has_value();
            ++compared;
            accepted += ours;
            EXPECT_EQ(ours, verdicts[i] == '1') << peer << " disagrees on " << testing::PrintToString(d);
        }
        // The documents must exercise both sides.
        EXPECT_GT(compared, 2500);
        EXPECT_GT(accepted, 800);
        EXPECT_LT(accepted, compared - 800);
    }

    static inline std::vector<std::string> documents_;
    static inline std::filesystem::path dir_;
};

TEST_F(JsonPeers, PythonJsonAgreesOnAcceptance) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    compare(run_oracle("/usr/bin/python3 " + (dir_ / "oracle.py").string() + " " +
                       (dir_ / "documents.hex").string()),
            "python");
}

TEST_F(JsonPeers, NodeJsonParseAgreesOnAcceptance) {
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
    compare(run_oracle("node " + (dir_ / "oracle.js").string() + " " +
                       (dir_ / "documents.hex").string()),
            "node");
}

}  // namespace
}  // namespace zentaril
