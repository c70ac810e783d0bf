#pragma once
#include "core/settings/json_record.h"
#include "core/settings/settings.h"
#include "core/settings/stored_records.h"

namespace zentaril {

// The JSON kinds of the settings records and of the records stored beside
// them, each described once by its field table in settings_records.cpp and
// made there. Read and write them through json_record.h.
extern template const JsonKind& json_kind<FrameSettings>();
extern template const JsonKind& json_kind<Palette>();
extern template const JsonKind& json_kind<Tone>();
extern template const JsonKind& json_kind<Dither>();
extern template const JsonKind& json_kind<Edges>();
extern template const JsonKind& json_kind<Cells>();
extern template const JsonKind& json_kind<Mixed>();
extern template const JsonKind& json_kind<Ecm>();
extern template const JsonKind& json_kind<CharSet>();
extern template const JsonKind& json_kind<Chars>();
extern template const JsonKind& json_kind<Fli>();
extern template const JsonKind& json_kind<Scpu>();
extern template const JsonKind& json_kind<Interlace>();
extern template const JsonKind& json_kind<Pin>();
extern template const JsonKind& json_kind<Avoid>();
extern template const JsonKind& json_kind<KoalaSprites>();
extern template const JsonKind& json_kind<SpriteSheet>();
extern template const JsonKind& json_kind<Settings>();
extern template const JsonKind& json_kind<ImportFile>();
extern template const JsonKind& json_kind<SelectionFile>();
extern template const JsonKind& json_kind<Preset>();
extern template const JsonKind& json_kind<DitherCells>();

}  // namespace zentaril
