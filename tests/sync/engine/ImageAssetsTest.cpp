#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include <fstream>
#include <set>
#include <sstream>

#include "sync/client/Sha256.h"
#include "sync/engine/ImageAssets.h"
#include "sync/engine/ImageTypes.h"
#include "tests/core/TemporaryDirectory.h"
#include "tests/platform/FaultyFileSystem.h"
#include "tests/sync/client/SyncTestSupport.h"

using namespace inkslate;
using namespace inkslate::test;
using nlohmann::json;

namespace {

constexpr std::int64_t maxSize = 100;

class ImageAssetsTest : public SyncServiceTest {
protected:
    std::filesystem::path folder() const { return directory.path() / "notes" / "assets"; }

    void writeFile(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(folder());
        std::ofstream(folder() / name, std::ios::binary) << bytes;
    }
    std::optional<std::string> readFile(const std::string& name) const {
        std::ifstream in(folder() / name, std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    PassResult<void> download(const ImageAssets::Records& records) {
        return run(assets.downloadMissing(records, client, maxSize, {}, check));
    }
    PassResult<void> upload(const ImageAssets::Records& records) {
        return run(assets.uploadNew(records, client, maxSize, {}, check,
                                    [this](const std::vector<ImageAssets::Upload>& batch) -> PassResult<void> {
                                        std::vector<std::string> names;
                                        for (const auto& upload : batch) {
                                            recorded[upload.name] = upload.asset.sha256;
                                            contentTypes[upload.name] = upload.asset.contentType;
                                            names.push_back(upload.name);
                                        }
                                        batches.push_back(names);
                                        return {};
                                    }));
    }
    std::vector<std::size_t> hashesPerAddressRequest() const {
        std::vector<std::size_t> sizes;
        for (const auto& request : service.requests(Route::downloadURLs))
            sizes.push_back(json::parse(request.body)["hashes"].size());
        return sizes;
    }

    inkslate::testing::TemporaryDirectory directory;
    ImageAssets assets{folder()};
    std::shared_ptr<SyncAPI> client = std::make_shared<HTTPSyncAPI>(api());
    bool sessionEnded = false;
    ImageAssets::SessionCheck check = [this]() -> PassResult<void> {
        if (sessionEnded) return std::unexpected(SyncPassError::cancelled());
        return {};
    };
    ImageAssets::Records recorded;
    std::map<std::string, std::string> contentTypes;
    std::vector<std::vector<std::string>> batches;
};

}  // namespace

TEST(ImageAssetNamesTest, OnlyPlainVisibleFileNamesAreSafe) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"2F1C.png", true},
        {"Ünïcode bild.png", true},
        {std::string(251, 'a') + ".png", true},  // 255 bytes
        {std::string(252, 'a') + ".png", false},
        {"", false},
        {".hidden.png", false},
        {"..", false},
        {"a/b.png", false},
        {"a\\b.png", false},
        {std::string("a\0b.png", 7), false},
        {"a\nb.png", false},
        {"a\rb.png", false},
        {"a\x7f.png", false},
        {"a\xc2\x85.png", false},  // U+0085, a C1 control
        {"a\xff.png", false},
        {"a\xc3.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ImageAssets::isSafeAssetName(c.name), c.safe) << c.name;
}

TEST(ImageTypesTest, ImagesByExtension) {
    EXPECT_EQ(imageContentType("a.png"), "image/png");
    EXPECT_EQ(imageContentType("a.JPG"), "image/jpeg");
    EXPECT_EQ(imageContentType("a.exr"), "image/exr");  // an image type without a MIME type
    EXPECT_EQ(imageContentType("a.txt"), std::nullopt);
    EXPECT_EQ(imageContentType("png"), std::nullopt);
    EXPECT_EQ(imageContentType("a."), std::nullopt);
}

TEST_F(ImageAssetsTest, DownloadsEachMissingDigestOnceAndWritesEveryName) {
    const std::string red = service.addAsset(accountID, "red pixels", "image/png");
    const std::string blue = service.addAsset(accountID, "blue pixels", "image/png");
    const std::string absent = FakeSyncService::sha256Hex("never uploaded");
    writeFile("kept.png", "local bytes");
    const ImageAssets::Records records = {
        {"red.png", red},     {"red copy.png", red}, {"kept.png", blue},      {"gone.png", absent},
        {".red.png", red},    {"a\\red.png", red},   {"sub/red.png", red},
    };

    ASSERT_TRUE(download(records).has_value());
    EXPECT_EQ(readFile("red.png"), "red pixels");
    EXPECT_EQ(readFile("red copy.png"), "red pixels");
    EXPECT_EQ(readFile("kept.png"), "local bytes");  // something is there: never replaced
    EXPECT_EQ(readFile("gone.png"), std::nullopt);   // the service has nothing: no error
    EXPECT_EQ(readFile(".red.png"), std::nullopt);
    EXPECT_EQ(readFile("a\\red.png"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder() / "sub"));
    // One request, each digest once.
    ASSERT_EQ(service.requests(Route::downloadURLs).size(), 1u);
    const json asked = json::parse(service.requests(Route::downloadURLs).at(0).body)["hashes"];
    EXPECT_EQ(asked.get<std::multiset<std::string>>(), (std::multiset<std::string>{red, absent}));

    // Nothing missing any more (the absent one aside): the next pass asks only for that.
    service.clearRequests();
    ASSERT_TRUE(download(records).has_value());
    EXPECT_EQ(json::parse(service.requests(Route::downloadURLs).at(0).body)["hashes"], json({absent}));

    // Nothing missing at all: no request.
    service.clearRequests();
    ASSERT_TRUE(download({{"red.png", red}}).has_value());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ImageAssetsTest, DownloadsInBatchesOfTwentyEachWrittenBeforeTheNextIsAsked) {
    ImageAssets::Records records;
    for (int i = 0; i < 45; ++i) {
        const std::string name = "image" + std::to_string(100 + i) + ".png";
        records[name] = service.addAsset(accountID, "bytes of " + name, "image/png");
    }
    std::vector<std::size_t> filesWhenAsked;
    service.setBeforeHandling([&](const RecordedRequest& request) {
        if (request.route != Route::downloadURLs) return;
        std::size_t files = 0;
        if (std::filesystem::exists(folder()))
            for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder())) ++files;
        filesWhenAsked.push_back(files);
    });

    ASSERT_TRUE(download(records).has_value());
    EXPECT_EQ(hashesPerAddressRequest(), (std::vector<std::size_t>{20, 20, 5}));
    EXPECT_EQ(filesWhenAsked, (std::vector<std::size_t>{0, 20, 40}));
    for (const auto& [name, hash] : records) EXPECT_EQ(readFile(name), "bytes of " + name);
}

TEST_F(ImageAssetsTest, ABodyOverTheSizeCapFailsTheStepAndIsNotWritten) {
    const std::string fits = service.addAsset(accountID, std::string(maxSize, 'f'), "image/png");
    const std::string big = service.addAsset(accountID, std::string(maxSize + 1, 'b'), "image/png");
    ASSERT_TRUE(download({{"fits.png", fits}}).has_value());
    EXPECT_EQ(readFile("fits.png")->size(), static_cast<std::size_t>(maxSize));

    auto result = download({{"big.png", big}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncPassError::from(TransportError::tooLarge(maxSize)));
    EXPECT_EQ(readFile("big.png"), std::nullopt);
}

TEST_F(ImageAssetsTest, DownloadFailuresEndTheStep) {
    const std::string one = service.addAsset(accountID, "one", "image/png");
    service.corruptDownload(1);
    auto result = download({{"one.png", one}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncPassError::from(SyncError::integrity()));
    EXPECT_EQ(readFile("one.png"), std::nullopt);

    // A session that ended while the request was under way writes nothing.
    service.setBeforeHandling([&](const RecordedRequest&) { sessionEnded = true; });
    result = download({{"one.png", one}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncPassError::cancelled());
    EXPECT_EQ(readFile("one.png"), std::nullopt);
}

TEST_F(ImageAssetsTest, AFailedWriteEndsTheStep) {
    inkslate::testing::FaultyFileSystem faulty;
    ImageAssets onFaultyDisk(folder(), faulty);
    const std::string one = service.addAsset(accountID, "one", "image/png");
    faulty.inject({inkslate::testing::FaultyFileSystem::Operation::Create, ENOSPC});
    auto result = run(onFaultyDisk.downloadMissing({{"one.png", one}}, client, maxSize, {}, check));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), SyncPassError::Kind::failed);
    EXPECT_NE(result.error().description().find(std::strerror(ENOSPC)), std::string::npos) << result.error().description();
}

TEST_F(ImageAssetsTest, UploadsNewImagesUpToTheCapAndRecordsThemAfterwards) {
    writeFile("exact.png", std::string(maxSize, 'e'));
    writeFile("over.png", std::string(maxSize + 1, 'o'));
    writeFile(".hidden.png", "hidden");
    writeFile("notes.txt", "not an image");
    writeFile("raw.EXR", "exr bytes");
    writeFile("known.png", "known bytes");
    std::filesystem::create_directories(folder() / "folder.png");
    std::filesystem::create_symlink(folder() / "exact.png", folder() / "link.png");
    ASSERT_EQ(::mkfifo((folder() / "pipe.png").c_str(), 0600), 0);

    recorded["known.png"] = std::string(64, '0');  // listed under another digest: left alone
    ASSERT_TRUE(upload(recorded).has_value());
    EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"exact.png", "raw.EXR"}}));
    EXPECT_EQ(recorded.at("exact.png"), FakeSyncService::sha256Hex(std::string(maxSize, 'e')));
    EXPECT_EQ(contentTypes.at("exact.png"), "image/png");
    EXPECT_EQ(contentTypes.at("raw.EXR"), "image/exr");
    EXPECT_EQ(service.assets(accountID).size(), 2u);
    EXPECT_EQ(service.assets(accountID).at(recorded.at("raw.EXR")), "exr bytes");

    // Everything recorded: nothing is sent.
    service.clearRequests();
    batches.clear();
    ASSERT_TRUE(upload(recorded).has_value());
    EXPECT_TRUE(batches.empty());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ImageAssetsTest, UploadsInBatchesOfTwentyAndKeepsTheRecordsOfBatchesBeforeAFailure) {
    for (int i = 0; i < 45; ++i) writeFile("image" + std::to_string(100 + i) + ".png", "pixels " + std::to_string(i));
    service.failRequest(Route::assetPrepare, 2, 503);

    auto result = upload({});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), SyncPassError::Kind::failed);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 20u);
    EXPECT_EQ(batches[0].front(), "image100.png");
    EXPECT_EQ(recorded.size(), 20u);

    // The next pass sends the rest, 20 and 5.
    batches.clear();
    ASSERT_TRUE(upload(recorded).has_value());
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].size(), 20u);
    EXPECT_EQ(batches[1].size(), 5u);
    EXPECT_EQ(recorded.size(), 45u);
}

TEST_F(ImageAssetsTest, AnEndedSessionRecordsNothing) {
    writeFile("a.png", "a");
    service.setBeforeHandling([&](const RecordedRequest&) { sessionEnded = true; });
    auto result = upload({});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncPassError::cancelled());
    EXPECT_TRUE(recorded.empty());
}

TEST_F(ImageAssetsTest, UploadedNamesAreListedInTheWorkspace) {
    inkslate::testing::TemporaryDirectory syncFolder;
    SyncDocuments documents(syncFolder.path());
    writeFile("a.png", "a");
    ASSERT_TRUE(run(assets.uploadNew(ImageAssets::recordsOf(documents.workspace()), client, maxSize, {}, check,
                                     [&](const std::vector<ImageAssets::Upload>& batch) {
                                         return ImageAssets::recordInWorkspace(documents, batch);
                                     }))
                    .has_value());
    EXPECT_EQ(ImageAssets::recordsOf(documents.workspace()),
              (ImageAssets::Records{{"a.png", FakeSyncService::sha256Hex("a")}}));
    EXPECT_TRUE(documents.dirty.contains("workspace"));
    EXPECT_TRUE(documents.stateDirty);

    // Listed now: another computer downloads it.
    std::filesystem::remove(folder() / "a.png");
    ASSERT_TRUE(download(ImageAssets::recordsOf(documents.workspace())).has_value());
    EXPECT_EQ(readFile("a.png"), "a");
}
