#include "api/sheet_commands.h"

#include <algorithm>

#include "core/convert/colour/palette.h"
#include "core/sprites/sheet_solution.h"

namespace zentaril_api {

CommandResult sheet_roles_command(App& app) {
    auto document = app.lock_document();
    auto conversion = document->converted();
    if (!conversion) return std::unexpected(std::move(conversion.error()));
    const auto* sheet = zentaril::solution_cast<zentaril::SheetSolution>((*conversion)->solution);
    if (!sheet) return std::unexpected("not a sprite sheet");
    const zentaril::SheetRoles& roles = sheet->roles();
    const zentaril::PaletteLab lab = zentaril::palette_to_lab((*conversion)->palette);
    const size_t columns = std::max<size_t>((*conversion)->picture.width / 12, 1);
    Json luts = Json::array();
    for (size_t k = 0; k < columns; ++k) luts.push_back(zentaril::sprite_lut(roles, k, lab));
    Reply reply;
    reply.json = {{"colors", roles.colors}, {"owns", roles.owns}, {"luts", std::move(luts)}};
    return reply;
}

}  // namespace zentaril_api
