/*
 * Runs image downloads and uploads between a temporary assets folder and a sync service, and
 * checks the rules for image names and for the messages shown on failure. The fixture wires one
 * ImageAssets, one client and one session check together; its download and upload helpers run a
 * pass to its end and hand back the report. A test first fills the service or the folder, then
 * runs a pass, then compares files, recorded digests and the requests the service saw. Fault tests
 * use the fake service, others the real one. Request logs accumulate, so later passes clear them
 * before counting.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include <QTcpServer>

#include <algorithm>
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

// The cap is inclusive in both directions: 100 bytes go through, 101 do not. The tests build files
// of exactly these two sizes.
constexpr std::int64_t maxSize = 100;

// The base class depends on Service, so its members have to be reached through this-> inside the
// template; the tests, which derive from a concrete instance, name them directly.
template <typename Service>
class ImageAssetsTestOn : public SyncServiceTestOn<Service> {
protected:
    // Lies two levels below the temporary directory and does not exist at first. A test that
    // writes no file beforehand therefore also covers a pass that has to create it.
    std::filesystem::path folder() const { return directory.path() / "notes" / "assets"; }

    // Creates the folder on demand and replaces an existing file of that name, which is how a test
    // stages a local edit.
    void writeFile(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(folder());
        std::ofstream(folder() / name, std::ios::binary) << bytes;
    }
    // Tells a file that cannot be opened (nullopt) from an empty one (an empty string), so a check
    // for nullopt means that no readable file is there, not merely that no bytes arrived.
    std::optional<std::string> readFile(const std::string& name) const {
        std::ifstream in(folder() / name, std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Without digests each call starts with no remembered file digests. A test that wants them
    // kept from one pass to the next passes the same object to both calls.
    PassResult<ImageAssets::Report> download(const ImageAssets::Records& records,
                                             std::shared_ptr<ImageDigests> digests = {}) {
        return run(assets.downloadMissing(records, client, maxSize, {}, check, std::move(digests)));
    }
    // The last argument to uploadNew is the step that lists uploaded images. Here it fills
    // recorded, contentTypes and batches instead of a workspace, so a test sees what was listed
    // and in what groups.
    PassResult<ImageAssets::Report> upload(const ImageAssets::Records& records) {
        return run(assets.uploadNew(records, client, maxSize, {}, check,
                                    [this](const std::vector<ImageAssets::Upload>& batch) -> PassResult<void> {
                                        // One entry goes into batches per callback call, so
                                        // batches.size() counts the calls and the inner sizes show
                                        // how the images were grouped.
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
    // Gives the number of digests in each address request, in order of arrival. Batch sizes and
    // retries one by one can be read from it: {4, 1, 1, 1, 1} is a batch of four followed by four
    // single requests.
    std::vector<std::size_t> hashesPerAddressRequest() const {
        std::vector<std::size_t> sizes;
        for (const auto& request : this->service.requests(Route::downloadURLs))
            sizes.push_back(json::parse(request.body)["hashes"].size());
        return sizes;
    }

    // A client of a port nothing listens on: the service cannot be reached at all.
    std::shared_ptr<SyncAPI> unreachable() const {
        // Listening without a port number lets the system choose a free one. The number has to be
        // read before close(), since a closed server reports port 0.
        QTcpServer server;
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        server.close();
        return std::make_shared<HTTPSyncAPI>(QUrl("http://127.0.0.1:" + QString::number(port) + "/"), this->token, this->session);
    }
    // Keeps the order of the report; a test that does not depend on that order sorts the result
    // first.
    static std::vector<std::string> namesOf(const std::vector<ImageAssets::Problem>& problems) {
        std::vector<std::string> names;
        for (const auto& problem : problems) names.push_back(problem.name);
        return names;
    }

    // Has to stay above assets: members are initialised in order of declaration, and the
    // initialiser of assets calls folder(), which reads directory.
    inkslate::testing::TemporaryDirectory directory;
    ImageAssets assets{folder()};
    // A shared pointer rather than a value, so that a test can put another client in its place, as
    // the one for the unreachable service does.
    std::shared_ptr<SyncAPI> client = std::make_shared<HTTPSyncAPI>(this->api());
    // Setting this from a hook of the service ends the session in the middle of a request, because
    // check reads it anew at each call.
    bool sessionEnded = false;
    ImageAssets::SessionCheck check = [this]() -> PassResult<void> {
        if (sessionEnded) return std::unexpected(SyncPassError::cancelled());
        return {};
    };
    // Name to digest of the images listed so far. Passing it back to upload makes the next pass
    // treat them as known.
    ImageAssets::Records recorded;
    std::map<std::string, std::string> contentTypes;
    std::vector<std::vector<std::string>> batches;
};
using ImageAssetsTest = ImageAssetsTestOn<FakeSyncService>;
// The real service behind its recording proxy.
using ImageAssetsOnServiceTest = ImageAssetsTestOn<RealSyncService>;

}  // namespace

TEST(ImageAssetNamesTest, OnlyPlainVisibleFileNamesAreSafe) {
    // The limit is counted in bytes: 251 letters and ".png" make 255 and pass, 252 make 256 and do
    // not. The name with an embedded NUL needs its explicit length of 7, or the string would end
    // after "a". The last two names are not valid UTF-8: 0xff cannot occur in it, and 0xc3 lacks
    // its second byte.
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
    // The extension decides, whatever its case. A name without a dot, or with nothing after it,
    // has no type, even when the whole name reads "png".
    EXPECT_EQ(imageContentType("a.png"), "image/png");
    EXPECT_EQ(imageContentType("a.JPG"), "image/jpeg");
    EXPECT_EQ(imageContentType("a.exr"), "image/exr");  // an image type without a MIME type
    EXPECT_EQ(imageContentType("a.txt"), std::nullopt);
    EXPECT_EQ(imageContentType("png"), std::nullopt);
    EXPECT_EQ(imageContentType("a."), std::nullopt);
}

TEST_F(ImageAssetsOnServiceTest, DownloadsEachMissingDigestOnceAndWritesEveryName) {
    // addAsset returns the digest under which the service holds the bytes, and that digest is what
    // the records list.
    const std::string red = service.addAsset(accountID, "red pixels", "image/png");
    const std::string blue = service.addAsset(accountID, "blue pixels", "image/png");
    const std::string absent = FakeSyncService::sha256Hex("never uploaded");
    std::filesystem::create_directories(folder() / "folder.png");
    // The link leads nowhere, so a plain existence test, which follows links, would call the name
    // free. The pass has to look at the entry itself to leave it in place.
    std::filesystem::create_symlink(folder() / "nowhere", folder() / "link.png");
    // Red stands under two usable names and three refused ones. Blue stands only under names
    // already taken by a directory and a link, so there is no reason to fetch it.
    const ImageAssets::Records records = {
        {"red.png", red},     {"red copy.png", red}, {"folder.png", blue}, {"link.png", blue},
        {"gone.png", absent}, {".red.png", red},     {"a\\red.png", red},  {"sub/red.png", red},
    };

    auto report = download(records);
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->failed.empty());
    EXPECT_EQ(readFile("red.png"), "red pixels");
    EXPECT_EQ(readFile("red copy.png"), "red pixels");
    // Anything but a regular file at a listed name is the user's and stays.
    EXPECT_TRUE(std::filesystem::is_directory(folder() / "folder.png"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder() / "link.png"));
    EXPECT_EQ(readFile("gone.png"), std::nullopt);   // the service has nothing: no error
    EXPECT_EQ(readFile(".red.png"), std::nullopt);
    EXPECT_EQ(readFile("a\\red.png"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder() / "sub"));
    // One request, each digest once.
    ASSERT_EQ(service.requests(Route::downloadURLs).size(), 1u);
    const json asked = json::parse(service.requests(Route::downloadURLs).at(0).body)["hashes"];
    // A multiset keeps duplicates, so a digest asked for twice would fail here, where a set would
    // hide it. Blue is missing from it because neither of its names can be written.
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

TEST_F(ImageAssetsOnServiceTest, DownloadsInBatchesOfTwentyEachWrittenBeforeTheNextIsAsked) {
    ImageAssets::Records records;
    for (int i = 0; i < 45; ++i) {
        // Counting from 100 gives all names three digits, so the sorted map runs in the order of
        // the numbers.
        const std::string name = "image" + std::to_string(100 + i) + ".png";
        records[name] = service.addAsset(accountID, "bytes of " + name, "image/png");
    }
    std::vector<std::size_t> filesWhenAsked;
    // Runs before the service handles a request, and thus sees the folder as the previous batch
    // left it.
    service.setBeforeHandling([&](const RecordedRequest& request) {
        if (request.route != Route::downloadURLs) return;
        std::size_t files = 0;
        // At the first request the folder may not exist yet, and a directory_iterator on a missing
        // path throws.
        if (std::filesystem::exists(folder()))
            for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder())) ++files;
        filesWhenAsked.push_back(files);
    });

    ASSERT_TRUE(download(records).has_value());
    EXPECT_EQ(hashesPerAddressRequest(), (std::vector<std::size_t>{20, 20, 5}));
    // Twenty more files at each request show that a batch is on disk before the next addresses are
    // asked for. Any entry counts, so a temporary file left behind would raise the numbers.
    EXPECT_EQ(filesWhenAsked, (std::vector<std::size_t>{0, 20, 40}));
    for (const auto& [name, hash] : records) EXPECT_EQ(readFile(name), "bytes of " + name);
}

// One image that cannot be fetched or written holds no other back: it is reported by name with
// the reason, and asked for again at the next pass.
TEST_F(ImageAssetsTest, AnImageThatCannotBeFetchedIsReportedAndTheOthersArrive) {
    // Exactly at the cap, the next one a byte above it. Both travel in one batch with a good and a
    // damaged image, so two different failures meet in the same pass.
    const std::string fits = service.addAsset(accountID, std::string(maxSize, 'f'), "image/png");
    const std::string big = service.addAsset(accountID, std::string(maxSize + 1, 'b'), "image/png");
    const std::string good = service.addAsset(accountID, "good", "image/png");
    const std::string bad = service.addAsset(accountID, "bad", "image/png");
    // Puts other bytes under the same digest, so that what arrives no longer matches what was
    // asked for.
    service.damageAsset(accountID, bad, "rotten");
    const ImageAssets::Records records = {{"fits.png", fits}, {"big.png", big}, {"good.png", good}, {"bad.png", bad}};

    auto report = download(records);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(readFile("fits.png")->size(), static_cast<std::size_t>(maxSize));
    EXPECT_EQ(readFile("good.png"), "good");
    EXPECT_EQ(readFile("big.png"), std::nullopt);
    EXPECT_EQ(readFile("bad.png"), std::nullopt);
    // Collected into a map because the order in which problems are reported does not matter here.
    std::map<std::string, std::string> reasons;
    for (const auto& problem : report->failed) reasons[problem.name] = problem.reason;
    EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                           {"big.png", SyncFailure(TransportError::tooLarge(maxSize)).description()},
                           {"bad.png", "A download was corrupted."}}));
    // The batch, then each image alone to find the refused ones.
    EXPECT_EQ(hashesPerAddressRequest(), (std::vector<std::size_t>{4, 1, 1, 1, 1}));

    // Only the two are asked for again, and once the storage holds the right bytes they arrive.
    service.clearRequests();
    service.damageAsset(accountID, bad, "bad");
    report = download(records);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(namesOf(report->failed), std::vector<std::string>{"big.png"});
    EXPECT_EQ(readFile("bad.png"), "bad");
    // big.png still spoils the batch of two, so both are asked for again alone; bad.png arrives on
    // its own request.
    EXPECT_EQ(hashesPerAddressRequest(), (std::vector<std::size_t>{2, 1, 1}));
}

TEST_F(ImageAssetsOnServiceTest, AnUnreachableServiceReportsEveryImageWithoutAskingTwice) {
    const std::string one = service.addAsset(accountID, "one", "image/png");
    const std::string two = service.addAsset(accountID, "two", "image/png");
    // The service still holds both images, but this client points at a port where nobody answers.
    client = unreachable();
    auto report = download({{"one.png", one}, {"two.png", two}});
    ASSERT_TRUE(report.has_value());
    auto names = namesOf(report->failed);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"one.png", "two.png"}));
    // Only the start is compared, since the rest of the text comes from the network layer and can
    // vary by system.
    EXPECT_TRUE(report->failed[0].reason.starts_with("Could not connect to the sync server.")) << report->failed[0].reason;

    writeFile("three.png", "three");
    // With no records every image in the folder is new. That is three.png alone, as the failed
    // download left no other file there.
    auto uploaded = upload({});
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_EQ(namesOf(uploaded->failed), std::vector<std::string>{"three.png"});
    // The recording callback must not run for an image that did not reach the service, or other
    // computers would look for bytes it does not have.
    EXPECT_TRUE(recorded.empty());
}

TEST_F(ImageAssetsTest, ARejectedOrEndedSessionStillEndsTheStep) {
    const std::string one = service.addAsset(accountID, "one", "image/png");
    const std::string two = service.addAsset(accountID, "two", "image/png");
    // The corrupted download makes the first batch fail, so the images are tried one by one. The
    // second address request is the first of those tries, and it meets the 401. Inside this
    // fallback other errors are merely noted per image, but a rejected session has to end the
    // whole step.
    service.corruptDownload(1);
    service.failRequest(Route::downloadURLs, 2, 401);
    auto result = download({{"one.png", one}, {"two.png", two}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncPassError::unauthorized());

    // A session that ended while the request was under way writes nothing.
    service.setBeforeHandling([&](const RecordedRequest&) { sessionEnded = true; });
    result = download({{"one.png", one}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncPassError::cancelled());
    EXPECT_EQ(readFile("one.png"), std::nullopt);
}

TEST_F(ImageAssetsOnServiceTest, AFailedWriteIsReportedAndAVeryLongNameIsWritten) {
    inkslate::testing::FaultyFileSystem faulty;
    // Works on the same folder as the fixture's assets, but through the file system that can be
    // told to fail.
    ImageAssets onFaultyDisk(folder(), faulty);
    const std::string one = service.addAsset(accountID, "one", "image/png");
    const std::string two = service.addAsset(accountID, "two", "image/png");
    // As long as a name may be: its temporary file must still fit beside it.
    const std::string longName = std::string(251, 'l') + ".png";
    // The fault is tied to one.png alone. The other two names share a digest and must both be
    // written although an earlier or later write fails.
    faulty.inject({inkslate::testing::FaultyFileSystem::Operation::Create, ENOSPC, "one.png"});
    auto result = run(onFaultyDisk.downloadMissing({{"one.png", one}, {"two.png", two}, {longName, two}}, client,
                                                   maxSize, {}, check));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(namesOf(result->failed), std::vector<std::string>{"one.png"});
    // The reason has to carry the system's own text for the error, so that a full disk can be
    // recognised from the message.
    EXPECT_NE(result->failed[0].reason.find(std::strerror(ENOSPC)), std::string::npos) << result->failed[0].reason;
    EXPECT_EQ(readFile("two.png"), "two");
    EXPECT_EQ(readFile(longName), "two");
}

// Two computers that each had their own file of one name end with the listed bytes under it,
// and nothing is lost: the local file is kept beside it under a name of its own digest.
TEST_F(ImageAssetsOnServiceTest, ALocalImageUnderAListedNameThatDiffersIsKeptBesideIt) {
    const std::string theirs = service.addAsset(accountID, "their photo", "image/png");
    writeFile("photo.png", "my photo");
    // Holds the listed bytes already, so it must be neither fetched nor set aside; just photo.png
    // shows up in replaced.
    writeFile("same.png", "their photo");
    const ImageAssets::Records records = {{"photo.png", theirs}, {"same.png", theirs}};
    // Shared by all three passes below, so digests remembered from one pass are at hand in the
    // next and must not hide a later edit.
    auto digests = std::make_shared<ImageDigests>();

    auto report = download(records, digests);
    ASSERT_TRUE(report.has_value());
    // The suffix is the first 8 hex digits of the local file's digest, not of the listed one.
    const std::string keptAs = "photo (" + FakeSyncService::sha256Hex("my photo").substr(0, 8) + ").png";
    ASSERT_EQ(report->replaced.size(), 1u);
    EXPECT_EQ(report->replaced[0].name, "photo.png");
    EXPECT_EQ(report->replaced[0].keptAs, keptAs);
    EXPECT_EQ(readFile("photo.png"), "their photo");
    EXPECT_EQ(readFile(keptAs), "my photo");
    EXPECT_EQ(readFile("same.png"), "their photo");

    // Agreeing now: nothing is asked for.
    service.clearRequests();
    report = download(records, digests);
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->replaced.empty());
    EXPECT_TRUE(service.requests().empty());

    // A file changed since it was last read is read again, however it was found before.
    writeFile("same.png", "edited here, and longer");
    report = download(records, digests);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->replaced.size(), 1u);
    EXPECT_EQ(readFile("same.png"), "their photo");
    EXPECT_EQ(readFile(report->replaced[0].keptAs), "edited here, and longer");
}

TEST(ImageAssetNamesTest, KeptAsideNamesFitAndStaySafe) {
    // Longer than needed: the first 8 characters go into the name.
    const std::string digest = "0123456789abcdef";
    EXPECT_EQ(ImageAssets::keptAsideName("photo.png", digest), "photo (01234567).png");
    // The third argument counts further tries from zero, so 1 gives " 2". It serves when the plain
    // kept-aside name is taken.
    EXPECT_EQ(ImageAssets::keptAsideName("photo.png", digest, 1), "photo (01234567 2).png");
    EXPECT_EQ(ImageAssets::keptAsideName("scan", digest), "scan (01234567)");
    // Only the last extension is split off; ".tar" stays in the stem and the suffix goes before
    // ".png".
    EXPECT_EQ(ImageAssets::keptAsideName("archive.tar.png", digest), "archive.tar (01234567).png");
    // Names near the limit are cut in their stem, on a character boundary.
    const std::string umlauts = [] {
        // The suffix takes 11 bytes and ".png" 4, which leaves 240 for the stem. After the "a",
        // two-byte characters start at odd offsets, so the one at 239 would be split there and the
        // cut has to go back to 239.
        std::string text = "a";  // so that the cut falls inside a character
        for (int i = 0; i < 124; ++i) text += "\xc3\xbc";
        return text;
    }();
    // The last name has one letter before a 253-byte extension. Shortening the stem cannot make
    // room for the suffix there, so such an ending has to be cut as well.
    for (const std::string& name : {umlauts + ".png", std::string(251, 'a') + ".png", "a." + std::string(253, 'x')}) {
        const std::string aside = ImageAssets::keptAsideName(name, digest);
        EXPECT_LE(aside.size(), 255u) << name;
        // Fails if the cut leaves half a character, since a name that is not valid UTF-8 is
        // refused.
        EXPECT_TRUE(ImageAssets::isSafeAssetName(aside)) << aside;
        EXPECT_NE(aside.find(" (01234567)"), std::string::npos) << aside;
    }
}

TEST(ImageAssetNamesTest, FailuresAreToldInOneSentence) {
    using Problem = ImageAssets::Problem;
    EXPECT_EQ(ImageAssets::describeFailures({{"a.png", "A download was corrupted."}}, "download"),
              "Could not download the image \u201ca.png\u201d. A download was corrupted.");
    // The reason gets a full stop when it lacks one; the case above already ends in one and gains
    // no second.
    EXPECT_EQ(ImageAssets::describeFailures({{"a.png", "disk full"}}, "upload"),
              "Could not upload the image \u201ca.png\u201d. disk full.");
    // With several failures the reasons are dropped and the images are named instead.
    EXPECT_EQ(ImageAssets::describeFailures({Problem{"a.png", "x"}, Problem{"b.png", "y"}}, "download"),
              "Could not download 2 images: \u201ca.png\u201d and \u201cb.png\u201d.");
    // At most three images are named and the rest counted: 5 failures give three names and "2
    // more".
    EXPECT_EQ(ImageAssets::describeFailures({Problem{"a", "x"}, Problem{"b", "x"}, Problem{"c", "x"}, Problem{"d", "x"},
                                             Problem{"e", "x"}},
                                            "upload"),
              "Could not upload 5 images: \u201ca\u201d, \u201cb\u201d, \u201cc\u201d and 2 more.");
    // The note the user sees an image in comes first, its file name after it.
    const std::map<std::string, std::string> titles{{"a.png", "Trip"}};
    EXPECT_EQ(ImageAssets::describeFailures({{"a.png", "The sync server refused it (403)."}}, "download", titles),
              "Could not download the image in \u201cTrip\u201d (\u201ca.png\u201d). The sync server refused it (403).");
    // Titles apply per image: b.png has none and is named by its file name alone.
    EXPECT_EQ(ImageAssets::describeFailures({Problem{"a.png", "x"}, Problem{"b.png", "y"}}, "upload", titles),
              "Could not upload 2 images: in \u201cTrip\u201d (\u201ca.png\u201d) and \u201cb.png\u201d.");
}

// A pasted image's name is made up (a UUID, also as kept aside): the message never shows it,
// and names the image by its note alone, or not at all.
TEST(ImageAssetNamesTest, GeneratedNamesAreNeverShown) {
    using Problem = ImageAssets::Problem;
    // One UUID in capitals and one in small letters, as both forms count as generated.
    const std::string pasted = "BD1D1BB7-96B7-4626-819C-9D9EF01C9E07.png", other = "0f3c2d7e-1b2a-4c5d-8e9f-a0b1c2d3e4f5.jpg";
    // The third name carries the suffix " (01234567 2)" after the UUID and must still be
    // recognised, or setting a pasted image aside would bring its UUID into messages.
    for (const std::string& name : {pasted, other, ImageAssets::keptAsideName(pasted, "0123456789abcdef", 1)})
        EXPECT_TRUE(ImageAssets::isGeneratedName(name)) << name;
    // The UUID has to begin the name. Words before it mean that somebody chose the name, which may
    // then be shown.
    for (const std::string_view name : {"a.png", "BD1D1BB7.png", "trip BD1D1BB7-96B7-4626-819C-9D9EF01C9E07.png", ""})
        EXPECT_FALSE(ImageAssets::isGeneratedName(name)) << name;

    const std::map<std::string, std::string> titles{{pasted, "Trip"}, {other, "Trip"}, {"b.png", "Budget"}};
    // Two pasted images of one note are covered by a single mention of it, and notes come in the
    // order of their first image. Without titles b.png can still be named and the two pasted
    // images become "2 more"; when no image can be named, the count stands alone.
    const struct {
        std::vector<Problem> failed;
        std::map<std::string, std::string> titles;
        std::string told;
    } cases[] = {
        {{{pasted, "The sync server refused it (403)."}},
         titles,
         "Could not download an image in \u201cTrip\u201d. The sync server refused it (403)."},
        {{{pasted, "The sync server refused it (403)."}}, {}, "Could not download an image. The sync server refused it (403)."},
        {{Problem{pasted, "x"}, Problem{other, "x"}}, titles, "Could not download 2 images: in \u201cTrip\u201d."},
        {{Problem{pasted, "x"}, Problem{"b.png", "x"}, Problem{other, "x"}},
         titles,
         "Could not download 3 images: in \u201cTrip\u201d and in \u201cBudget\u201d (\u201cb.png\u201d)."},
        {{Problem{pasted, "x"}, Problem{other, "x"}, Problem{"b.png", "x"}}, {}, "Could not download 3 images: \u201cb.png\u201d and 2 more."},
        {{Problem{pasted, "x"}, Problem{other, "x"}}, {}, "Could not download 2 images."},
    };
    for (const auto& example : cases) {
        const std::string told = ImageAssets::describeFailures(example.failed, "download", example.titles);
        EXPECT_EQ(told, example.told);
        // Looks for the first group of each UUID, apart from the exact comparison, so an expected
        // text that contained one would fail too.
        EXPECT_EQ(told.find("BD1D1BB7"), std::string::npos) << told;
        EXPECT_EQ(told.find("0f3c2d7e"), std::string::npos) << told;
    }
}

// Why the service did not take or give an image reads as a sentence about it; a status alone is
// never the reason, the service's own words are.
TEST(ImageAssetNamesTest, RefusalsReadAsSentences) {
    // A text that merely repeats the status, or an empty one, is replaced by a sentence chosen by
    // status: 404 and 410 mean gone, 413 too large, 503 a problem of the server, and 400, 401 and
    // 403 a refusal. A text that says more is kept even for 413.
    const struct {
        SyncFailure failure;
        std::string reason;
    } cases[] = {
        {SyncError::server(403, "Download failed (403)."), "The sync server refused it (403)."},
        {SyncError::server(401, "Upload failed (401)."), "The sync server refused it (401)."},
        {SyncError::server(400, ""), "The sync server refused it (400)."},
        {SyncError::server(404, "Download failed (404)."), "The sync server no longer has it (404)."},
        {SyncError::server(410, ""), "The sync server no longer has it (410)."},
        {SyncError::server(413, ""), "The sync server does not take an image this large (413)."},
        {SyncError::server(503, "Download failed (503)."), "The sync server had a problem (503)."},
        {SyncError::server(413, "The image is too large."), "The image is too large."},
        {SyncError::integrity(), "A download was corrupted."},
        {TransportError{QNetworkReply::ConnectionRefusedError, "Connection refused"},
         "Could not connect to the sync server. Connection refused."},
    };
    for (const auto& example : cases) EXPECT_EQ(ImageAssets::refusalReason(example.failure), example.reason);
}

// Which note shows an image: the first in order whose Markdown places it from the assets folder,
// however the source is written; a name only mentioned, or an image of another folder, is not.
TEST(ImageAssetNamesTest, AnImageIsNamedByTheFirstNoteThatShowsIt) {
    // The last argument is the title a note falls back to when its text yields none, as with the
    // note that consists of a single image.
    const auto note = [](std::string markdown) { return Note(Uuid::random(), std::move(markdown), "Fallback"); };
    // The order matters: both "Trip" and "Later" show "a b.png", and the earlier one wins. The
    // first note merely mentions c.png, so that image belongs to "Later", where an img tag places
    // it.
    const std::vector<Note> notes{
        note("Mentions\nassets/a b.png and assets/c.png in words\n"),
        note("Elsewhere\n![](other/a b.png)\n"),
        note("Trip\nday one ![view](<assets/a b.png>)\n"),
        note("Later\n![](./assets/a b.png) <img src=\"assets/c.png\" alt=\"\" width=\"40\">\n"),
        note("![](assets/d.png)\n"),
    };
    using Problem = ImageAssets::Problem;
    // gone.png is shown by no note and gets no entry in the result, rather than an empty title.
    const auto titles = ImageAssets::titlesShowing(
        notes, {Problem{"a b.png", ""}, Problem{"c.png", ""}, Problem{"d.png", ""}, Problem{"gone.png", ""}});
    EXPECT_EQ(titles, (std::map<std::string, std::string>{{"a b.png", "Trip"}, {"c.png", "Later"}, {"d.png", "Fallback"}}));
}

TEST_F(ImageAssetsOnServiceTest, UploadsNewImagesUpToTheCapAndRecordsThemAfterwards) {
    // Of everything placed in the folder below, just this file and raw.EXR qualify; each of the
    // others breaks one condition.
    writeFile("exact.png", std::string(maxSize, 'e'));
    writeFile("over.png", std::string(maxSize + 1, 'o'));
    writeFile(".hidden.png", "hidden");
    writeFile("notes.txt", "not an image");
    writeFile("raw.EXR", "exr bytes");
    writeFile("known.png", "known bytes");
    std::filesystem::create_directories(folder() / "folder.png");
    // The target is an image that would qualify, so it is the link itself that rules this name
    // out.
    std::filesystem::create_symlink(folder() / "exact.png", folder() / "link.png");
    // Opening a pipe for reading waits until someone writes to it. An upload that opened entries
    // before looking at their type would hang here instead of failing.
    ASSERT_EQ(::mkfifo((folder() / "pipe.png").c_str(), 0600), 0);

    recorded["known.png"] = std::string(64, '0');  // listed under another digest: left alone
    ASSERT_TRUE(upload(recorded).has_value());
    EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"exact.png", "raw.EXR"}}));
    EXPECT_EQ(recorded.at("exact.png"), FakeSyncService::sha256Hex(std::string(maxSize, 'e')));
    EXPECT_EQ(contentTypes.at("exact.png"), "image/png");
    EXPECT_EQ(contentTypes.at("raw.EXR"), "image/exr");
    // Two and no more: neither the file over the cap nor the known one reached the service.
    EXPECT_EQ(service.assets(accountID).size(), 2u);
    EXPECT_EQ(service.assets(accountID).at(recorded.at("raw.EXR")), "exr bytes");

    // Everything recorded: nothing is sent.
    service.clearRequests();
    batches.clear();
    ASSERT_TRUE(upload(recorded).has_value());
    EXPECT_TRUE(batches.empty());
    // over.png is still unlisted at this point, so the silence also shows that the cap is applied
    // before anything is asked of the service.
    EXPECT_TRUE(service.requests().empty());
}

// One image the service refuses (too large for it, say) holds no other back: the refused batch
// goes again one image at a time, and only the refused image stays unlisted, to be tried again.
TEST_F(ImageAssetsTest, UploadsInBatchesOfTwentyAndOneRefusedImageHoldsNoOtherBack) {
    // Gives image100 to image144, which makes batches of 20, 20 and 5.
    for (int i = 0; i < 45; ++i) writeFile("image" + std::to_string(100 + i) + ".png", "pixels " + std::to_string(i));
    // Requests are counted per route. The first carries image100 to image119 and the second,
    // refused one image120 to image139. The third is then image120 alone and the fourth image121,
    // which is refused again and so is the one reported.
    service.failRequest(Route::assetPrepare, 2, 413);  // the second batch
    service.failRequest(Route::assetPrepare, 4, 413);  // its second image, alone

    auto result = upload({});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->failed.size(), 1u);
    EXPECT_EQ(result->failed[0].name, "image121.png");
    EXPECT_EQ(result->failed[0].reason, "The sync server does not take an image this large (413).");
    EXPECT_EQ(recorded.size(), 44u);
    EXPECT_FALSE(recorded.contains("image121.png"));
    // The first batch is recorded in one call, the 19 accepted images of the second in a call
    // each, and the last five together. What is already on the service is thus listed even if a
    // later image fails.
    ASSERT_EQ(batches.size(), 1u + 19u + 1u);
    EXPECT_EQ(batches[0].size(), 20u);
    EXPECT_EQ(batches.back().size(), 5u);

    // The next pass sends the one left.
    batches.clear();
    // Now 44 names are known, so image121.png is the only new one and no fault is left for its
    // request.
    result = upload(recorded);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->failed.empty());
    EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"image121.png"}}));
    EXPECT_EQ(recorded.size(), 45u);
}

TEST_F(ImageAssetsOnServiceTest, AnEndedSessionRecordsNothing) {
    writeFile("a.png", "a");
    // The session ends during the first request. The upload may go on to answer normally, but the
    // check after it has to stop the pass before the callback lists anything.
    service.setBeforeHandling([&](const RecordedRequest&) { sessionEnded = true; });
    auto result = upload({});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncPassError::cancelled());
    EXPECT_TRUE(recorded.empty());
}

TEST_F(ImageAssetsOnServiceTest, UploadedNamesAreListedInTheWorkspace) {
    inkslate::testing::TemporaryDirectory syncFolder;
    SyncDocuments documents(syncFolder.path());
    writeFile("a.png", "a");
    // Here the images are listed through recordInWorkspace instead of the fixture's map, so the
    // path from upload to workspace and back through recordsOf is covered as a whole.
    ASSERT_TRUE(run(assets.uploadNew(ImageAssets::recordsOf(documents.workspace()), client, maxSize, {}, check,
                                     [&](const std::vector<ImageAssets::Upload>& batch) {
                                         return ImageAssets::recordInWorkspace(documents, batch);
                                     }))
                    .has_value());
    EXPECT_EQ(ImageAssets::recordsOf(documents.workspace()),
              (ImageAssets::Records{{"a.png", FakeSyncService::sha256Hex("a")}}));
    // Both marks are needed: the changed workspace and the state beside it have to be seen as
    // unsaved, or the new listing would exist in memory alone.
    EXPECT_TRUE(documents.dirty.contains("workspace"));
    EXPECT_TRUE(documents.stateDirty);

    // Listed now: another computer downloads it.
    std::filesystem::remove(folder() / "a.png");
    ASSERT_TRUE(download(ImageAssets::recordsOf(documents.workspace())).has_value());
    EXPECT_EQ(readFile("a.png"), "a");
}
