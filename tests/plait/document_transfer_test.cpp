// The transfer form: export is save() with its signals; import never fails and logs why it gave
// an empty document.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "plait/document_transfer.h"
#include "plait/log.h"

namespace inkslate::plait {
namespace {

using B = std::vector<std::uint8_t>;

// Keeps the records logged while it lives.
class CapturedLog {
 public:
  // setLogSink hands back the sink it replaces, which is kept for the destructor. The lambda
  // captures `this`, so the object must stay at one address until that destructor has run.
  CapturedLog() {
    previous_ = setLogSink([this](const LogRecord& r) {
      std::lock_guard hold(mutex_);
      records_.push_back(r);
    });
  }
  // The body runs before the members are destroyed, so the sink that uses the mutex and the vector
  // is replaced while both still exist.
  ~CapturedLog() { setLogSink(std::move(previous_)); }
  // Copies under the lock, so a caller can inspect the result while more records arrive.
  std::vector<LogRecord> records() {
    std::lock_guard hold(mutex_);
    return records_;
  }

 private:
  LogSink previous_;
  std::mutex mutex_;
  std::vector<LogRecord> records_;
};

TEST(DocumentTransfer, ContentTypeIsPlainDataNamedPlait) {
  const TransferContentType t = plaitContentType();
  EXPECT_TRUE(t.identifier.ends_with(".plait"));
  EXPECT_EQ(t.conformsTo, "public.data");
  EXPECT_EQ(t, plaitContentType());
}

TEST(DocumentTransfer, ExportSignalsAndImportGivesBackTheSameHeads) {
  auto doc = std::make_shared<Document>(TextEncoding::utf8, LogVerbosity::debug);
  ASSERT_TRUE(doc->put(ObjId::ROOT(), "k", ScalarValue::String("v")));
  int will = 0, did = 0;
  Subscription w = doc->objectWillChange().connect([&] { ++will; });
  Subscription d = doc->objectDidChange().connect([&] { ++did; });
  // Installed after the setup above, so nothing logged there counts against the empty log expected
  // at the end.
  CapturedLog log;
  const B bytes = exportTransfer(*doc);
  EXPECT_EQ(will, 1);
  EXPECT_EQ(did, 1);
  // Compared only after the two counts, because this save() signals as well and would raise them
  // to 2.
  EXPECT_EQ(bytes, doc->save());

  auto imported = importTransfer(bytes);
  EXPECT_EQ(imported->heads(), doc->heads());
  // The source document was made with debug; the import does not take that over.
  EXPECT_EQ(imported->reportingLogLevel(), LogVerbosity::errorOnly);
  EXPECT_EQ(imported->get(ObjId::ROOT(), "k")->value(), Value::Scalar(ScalarValue::String("v")));
  EXPECT_TRUE(log.records().empty());
}

TEST(DocumentTransfer, BytesThatAreNoDocumentGiveAnEmptyOneAndOneErrorLine) {
  for (const B& bytes : {B{0x42}, B{0x01, 0x02, 0x03}, B{0x85, 0x6F, 0x4A, 0x83, 0, 0, 0, 0, 0, 5}}) {
    // A new capture for each input ties the count of one record to that input alone.
    CapturedLog log;
    auto imported = importTransfer(bytes);
    ASSERT_TRUE(imported);
    EXPECT_TRUE(imported->heads().empty());
    EXPECT_EQ(imported->textEncoding(), TextEncoding::unicodeScalar);
    EXPECT_EQ(imported->reportingLogLevel(), LogVerbosity::errorOnly);
    const auto records = log.records();
    // Must stop the test on an empty log, since records[0] is read next.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subsystem, "Plait");
    EXPECT_EQ(records[0].category, "Document");
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_TRUE(records[0].message.starts_with("Error decoding transfered Plait data: Error loading a document: "))
        << records[0].message;
  }
}

}  // namespace
}  // namespace inkslate::plait
