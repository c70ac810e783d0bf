#!/usr/bin/python3
"""The layering check against small source trees made for each case: a
sound tree passes, and every kind of finding fails naming the file and the
include."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts',
                      'check_layers')

TABLE = '''
# zentaril_area(example USES nothing) is only a comment.
zentaril_area(core)
zentaril_area(settings USES core)
zentaril_area(convert/colour USES settings)
zentaril_area(convert  USES convert/colour settings core LIBS TBB::tbb)
zentaril_area(document USES convert)
zentaril_area(api      USES document)
zentaril_area(crt      USES core)
zentaril_app_area(app/shared)
zentaril_app_area(app/server       USES app/shared api)
zentaril_app_area(app/command_line USES app/shared api)
zentaril_test_uses(core/settings convert)
zentaril_test_uses(app app/server)
'''


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text)


SOUND = {
    'cmake/areas.cmake': TABLE,
    'src/core/result.h': '#pragma once\n',
    'src/core/settings/settings.h': '#pragma once\n#include "core/result.h"\n',
    'src/core/convert/image.h': '#pragma once\n#include "core/settings/settings.h"\n',
    'src/core/convert/image.cpp': '#include "core/convert/image.h"\n#include <vector>\n',
    'src/core/convert/colour/colour.h': '#pragma once\n#include "core/settings/settings.h"\n',
    'src/core/convert/target.h': '#pragma once\n#include "core/convert/colour/colour.h"\n',
    'src/core/crt/screen.h': '#pragma once\n#include "core/result.h"\n',
    'src/core/document/document.h': '#pragma once\n#include "core/convert/image.h"\n'
                                    '#include "core/result.h"\n',
    'src/api/app.h': '#pragma once\n#include "core/document/document.h"\n',
    'src/app/main.cpp': '#include "api/app.h"\n',
    'src/app/shared/embedded.h': '#pragma once\n',
    'src/app/server/http.h': '#pragma once\n#include "app/shared/embedded.h"\n#include "api/app.h"\n',
    'src/app/command_line/options.h': '#pragma once\n#include "app/shared/embedded.h"\n',
    'tests/app/http_test.cpp': '#include "app/server/http.h"\n#include "app/shared/embedded.h"\n',
    'tests/core/convert/colour_test.cpp': '#include "core/convert/colour/colour.h"\n',
    'tests/core/settings/settings_test.cpp': '#include "core/convert/image.h"\n',
    'tests/core/convert/image_test.cpp': '#include "core/convert/image.h"\n'
                                         '#include "peer_tools.h"\n',
}


def check(files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stderr


class CheckLayers(unittest.TestCase):
    def test_sound_tree_passes(self):
        code, err = check(SOUND)
        self.assertEqual((code, err), (0, ''))

    def test_findings(self):
        cases = [
            # A cycle between two areas names both includes.
            ({'src/core/settings/settings.cpp': '#include "core/convert/image.h"\n'},
             ['the areas ', 'src/core/settings/settings.cpp:1: #include "core/convert/image.h"',
              'src/core/convert/image.h:2: #include "core/settings/settings.h"']),
            ({'src/core/convert/image.cpp': '#include "api/app.h"\n'},
             ['src/core/convert/image.cpp:1: #include "api/app.h": the core includes api']),
            ({'src/core/result.h': '#pragma once\n#include "app/main.cpp"\n'},
             ['src/core/result.h:2: #include "app/main.cpp": the core includes app']),
            ({'src/api/app.h': '#pragma once\n#include "app/main.cpp"\n'},
             ['src/api/app.h:2: #include "app/main.cpp": api includes app']),
            # Downward, but not in the table: settings does not use convert.
            ({'src/core/settings/read.cpp': '#include "core/document/document.h"\n'},
             ['src/core/settings/read.cpp:1: #include "core/document/document.h": the area '
              'settings does not use document']),
            ({'src/core/detect/find.cpp': '#include "core/result.h"\n'},
             ['src/core/detect/find.cpp: the area detect has no row']),
            # Tests link their area and what the table adds for their folder.
            ({'tests/core/convert/image_test.cpp': '#include "core/document/document.h"\n'},
             ['tests/core/convert/image_test.cpp:1: #include "core/document/document.h": the '
              'tests of tests/core/convert/ do not link document']),
            # A sub-area below its area may not include the area above it.
            ({'src/core/convert/colour/colour.cpp': '#include "core/convert/target.h"\n'},
             ['src/core/convert/colour/colour.cpp:1: #include "core/convert/target.h": the area '
              'convert/colour does not use convert']),
            # The programs' folders: one program's folder does not reach another's
            # unless its row says so, and the core includes none of them.
            ({'src/app/command_line/options.cpp': '#include "app/server/http.h"\n'},
             ['src/app/command_line/options.cpp:1: #include "app/server/http.h": the area '
              'app/command_line does not use app/server']),
            ({'src/app/shared/embedded.cpp': '#include "app/server/http.h"\n'},
             ['the areas app/server -> app/shared -> app/server include each other']),
            ({'src/core/convert/colour/colour.cpp': '#include "app/shared/embedded.h"\n'},
             ['#include "app/shared/embedded.h": the core includes app/shared']),
            ({'src/app/viewer/main.cpp': '#include "api/app.h"\n'},
             ['src/app/viewer/main.cpp: the area app/viewer has no row']),
            # Upward test includes: a test folder reaches its own area and what
            # its row adds, not the areas above them.
            ({'tests/app/options_test.cpp': '#include "app/command_line/options.h"\n'},
             ['tests/app/options_test.cpp:1: #include "app/command_line/options.h": the tests of '
              'tests/app/ do not link app/command_line']),
            ({'tests/core/crt/screen_test.cpp': '#include "core/convert/colour/colour.h"\n'},
             ['tests/core/crt/screen_test.cpp:1: #include "core/convert/colour/colour.h": the tests '
              'of tests/core/crt/ do not link convert/colour']),
        ]
        for change, expected in cases:
            with self.subTest(change=change):
                code, err = check({**SOUND, **change})
                self.assertEqual(code, 1, err)
                for text in expected:
                    self.assertIn(text, err)


if __name__ == '__main__':
    unittest.main()
