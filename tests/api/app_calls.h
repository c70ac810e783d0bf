#pragma once
// Calls into the application for the command tests: one whose result the
// test reads, one that must succeed, one that must fail, and a hand-edit
// pixel painted as one recorded step.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/app.h"
#include "core/document/history.h"
#include "document_access.h"

namespace zentaril_api::calls {

inline CommandResult call(App& app, std::string_view name, const Json& args,
                          const std::vector<uint8_t>& body = {}) {
    return app.call(name, args, body);
}

inline Reply ok(App& app, std::string_view name, const Json& args = nullptr,
                std::span<const uint8_t> body = {}) {
    CommandResult result = app.call(name, args, body);
    EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error());
    return result ? std::move(*result) : Reply{};
}

// The command's error; empty (and a failed expectation) when it succeeded.
inline std::string failure(App& app, std::string_view name, const Json& args = nullptr) {
    CommandResult result = app.call(name, args, {});
    EXPECT_FALSE(result) << name;
    return result ? std::string() : result.error();
}

inline void paint(App& app, uint32_t index, uint8_t colour) {
    auto document = app.lock_document();
    Raw::edits(*document).bytes[index] = colour;
    zentaril::HistoryStep step;
    step.label = "Paint";
    step.edit_changes.push_back({index, 255, colour});
    document->push_step(std::move(step));
}

}  // namespace zentaril_api::calls
