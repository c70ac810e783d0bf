# The areas of the program, one library each, bottom first. Each row names
# the areas the area's code uses directly (its includes); a library links
# only these, so code can only reach areas below it. A new folder under
# src/core/ needs a row here: configuring stops until it has one.
#
#   zentaril_area(<area> [USES <areas>...] [LIBS <libraries>...])
#
# The area "core" is the files directly in src/core/; "platform", "run" and
# "api" are src/platform/, src/run/ (the VICE and Ultimate clients) and
# src/api/; every other area is src/core/<area>/, and a folder inside an
# area's folder is a sub-area "<area>/<part>" (the library
# zentaril_<area>_<part>) with a row of its own, below the area.

zentaril_area(platform)
zentaril_area(core)
zentaril_area(settings  USES core)
zentaril_area(naming    USES core)
zentaril_area(prg       USES core)
zentaril_area(disk      USES core)
zentaril_area(music     USES prg core LIBS PkgConfig::SIDPLAYFP)
zentaril_area(pack      USES prg core)
# The conversion's concepts, each a sub-area: the vectors and lanes, then
# colour, tone and framing, the dithers and error diffusion, the cells'
# colour choice and pair costs, the metric, and the refinement and
# optimiser. The area itself (the files directly in src/core/convert/) is
# the conversion's entry (target, frame, conversion) and uses them all, so
# that an area using convert reaches each of them.
zentaril_area(convert/lanes)
zentaril_area(convert/colour   USES convert/lanes settings)
zentaril_area(convert/dither   USES convert/colour convert/lanes settings)
zentaril_area(convert/cells    USES convert/dither convert/colour convert/lanes settings)
zentaril_area(convert/metric   USES convert/cells convert/colour convert/lanes settings)
zentaril_area(convert/optimize USES convert/metric convert/cells convert/dither convert/colour
                                    convert/lanes settings core)
zentaril_area(convert   USES convert/optimize convert/metric convert/cells convert/dither
                             convert/colour convert/lanes settings core)
zentaril_area(fixedset  USES prg convert settings core)
zentaril_area(chars     USES fixedset convert prg settings core)
zentaril_area(picture   USES convert settings core
                        LIBS PNG::PNG JPEG::JPEG GIF::GIF TIFF::TIFF PkgConfig::WEBP)
zentaril_area(fli       USES prg convert settings core)
zentaril_area(scpu      USES prg convert settings core)
zentaril_area(interlace USES prg convert settings core)
zentaril_area(flispr    USES fli prg convert settings core)
zentaril_area(hires240  USES convert settings core)
zentaril_area(mixed     USES hires240 picture convert settings)
zentaril_area(sprites   USES prg picture convert settings core)
zentaril_area(bitmapspr USES prg convert settings core)
zentaril_area(pipeline  USES interlace bitmapspr chars flispr fli scpu mixed hires240 sprites picture convert settings core)
zentaril_area(crt       USES convert settings)
zentaril_area(editing   USES convert settings)
zentaril_area(export    USES pack disk music naming interlace chars fixedset flispr fli scpu mixed hires240 sprites bitmapspr picture prg convert settings core LIBS PNG::PNG)
zentaril_area(detect    USES export picture convert settings)
zentaril_area(text      USES naming picture platform core LIBS Freetype::Freetype Fontconfig::Fontconfig)
zentaril_area(document  USES pipeline export chars mixed hires240 picture naming convert settings core)
zentaril_area(preset    USES document picture naming settings platform core)
zentaril_area(run       USES settings platform core)
zentaril_area(api       USES run preset document detect crt editing sprites bitmapspr text export pack music fixedset picture
                             interlace
                             naming convert settings platform core)

# The programs, a folder each under src/app/, over what they share. Their
# targets are made in src/app/CMakeLists.txt and link what the row names.
#
#   zentaril_app_area(app/<folder> [USES <areas or app folders>...])
zentaril_app_area(app/shared)
zentaril_app_area(app/server       USES app/shared api)
zentaril_app_area(app/command_line USES app/shared api)
zentaril_app_area(app/window       USES app/server app/shared api)

# What a test program links beyond its own area, where its tests reach
# higher: the solvers' and the settings' tests convert whole pictures.
#
#   zentaril_test_uses(<tests folder under tests/> <areas>...)
zentaril_test_uses(core/settings convert)
zentaril_test_uses(core/convert  pipeline)
zentaril_test_uses(core/pipeline export)
zentaril_test_uses(core/chars    pipeline export)
zentaril_test_uses(core/fixedset chars pipeline export)
zentaril_test_uses(core/fli      pipeline picture)
zentaril_test_uses(core/sprites  pipeline picture)
zentaril_test_uses(core/scpu     pipeline export picture)
zentaril_test_uses(core/flispr   pipeline picture export)
zentaril_test_uses(core/interlace export)
zentaril_test_uses(core/music    fli flispr bitmapspr interlace fixedset)
# The project file tests save through the durable write, as the program does.
zentaril_test_uses(core/document platform)
# The programs' tests link the server and the window's rules.
zentaril_test_uses(app app/server app/window)

# The test programs that take several times as long as any other, run as
# that many CTest entries of a share of their tests each.
#
#   zentaril_test_shards(<tests folder under tests/> <shares>)
zentaril_test_shards(core/pipeline 2)
