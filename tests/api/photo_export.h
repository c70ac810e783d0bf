/*
 * Lets a suite of tests share one decoded photograph and export it in any format. A Python script
 * writes rose.png into a temporary folder and the picture is decoded once; a test then puts it
 * into its own App with open_photo and gets the encoded bytes back from exported.
 */
#pragma once
// A test fixture of the exports of a real photograph: ImageMagick's rose,
// written once a test suite, and a document converting it in any format.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "api/app.h"
#include "core/picture/source.h"
#include "document_access.h"
#include "peer_tools.h"
#include "python_peer.h"

namespace zentaril_api {

using namespace zentaril::testing;

class PhotoExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (access("/usr/bin/python3", X_OK) != 0) return;
        folder_ = new TempDir;
        const auto script =
            std::filesystem::path(ZENTARIL_SOURCE_DIR) / "tests/api/peers/render_peer.py";
        // A failed script or decoding leaves photo_ null, which SetUp takes as the sign to skip.
        if (run_python_status({script.string(), "photo", folder_->path.string()}, "/dev/null") != 0) return;
        auto decoded = zentaril::read_picture_file(*folder_ / "rose.png");
        if (decoded) photo_ = std::make_shared<zentaril::DecodedPicture>(std::move(*decoded));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
        photo_.reset();
    }
    void SetUp() override {
        if (!photo_) GTEST_SKIP() << "no photograph (python3 or ImageMagick missing)";
    }

    // A document converting the photograph in `format`.
    static void open_photo(App& app, zentaril::Format format) {
        auto document = app.lock_document();
        *document = zentaril::Document(format);
        // Set after the new Document, whose assignment would otherwise wipe the source out.
        Raw::source(*document) = zentaril::SourcePicture{"rose.png", *folder_ / "rose.png", photo_};
    }
    // A refused export counts as a test failure and yields empty bytes, so the caller can go on.
    static std::vector<uint8_t> exported(App& app, Json args) {
        auto reply = app.call("export", args, {});
        EXPECT_TRUE(reply) << reply.error();
        return reply ? reply->bytes : std::vector<uint8_t>{};
    }
    static std::filesystem::path folder() { return folder_->path; }

    static inline TempDir* folder_ = nullptr;
    static inline std::shared_ptr<const zentaril::DecodedPicture> photo_;
};

}  // namespace zentaril_api
