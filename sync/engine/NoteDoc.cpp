#include "sync/engine/NoteDoc.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "core/notes/TextEquality.h"
#include "sync/merge/HistoryMerge.h"
#include "sync/merge/TextMerge.h"
#include "sync/engine/StoredHeads.h"

namespace inkslate {

Result<plait::ObjId> requireObject(plait::Document& doc, const std::string& key, plait::ObjType type) {
    auto value = doc.get(plait::ObjId::ROOT(), key);
    if (!value) return failure(documentError(value.error()));
    if (!*value || !(*value)->isObject() || (*value)->objType() != type) return failure(Error::because("missing " + key));
    return (*value)->objId();
}

Result<NoteDoc> NoteDoc::make(std::shared_ptr<plait::Document> doc) {
    auto text = requireObject(*doc, "text", plait::ObjType::Text);
    if (!text) return failure(text.error());
    return NoteDoc(std::move(doc), std::move(*text));
}

const std::string* NoteDoc::knownText(const plait::Heads& heads) const {
    for (const KnownText& known : known_) {
        if (known.heads == heads) return &known.text;
    }
    return nullptr;
}

const std::string& NoteDoc::remember(plait::Heads heads, std::string text) const {
    if (known_.size() == knownTexts) known_.pop_back();
    known_.insert(known_.begin(), KnownText{std::move(heads), std::move(text)});
    return known_.front().text;
}

const std::string& NoteDoc::currentText() const {
    static const std::string empty;
    // The lock keeps the heads and the text read together.
    std::lock_guard hold(doc_->lock());
    plait::Heads heads = doc_->heads();
    if (const std::string* known = knownText(heads)) return *known;
    auto text = doc_->text(text_);
    if (!text) return empty;
    return remember(std::move(heads), std::move(*text));
}

Result<std::string> NoteDoc::textAt(const plait::Heads& heads) const {
    if (const std::string* known = knownText(heads)) return *known;
    auto text = doc_->textAt(text_, heads);
    if (!text) return failure(documentError(text.error()));
    return remember(heads, std::move(*text));
}

// The note's history as the rule of joins reads it.
class NoteDoc::JoinHistory final : public HistoryMerge::History {
public:
    explicit JoinHistory(const NoteDoc& note) : note_(note) {}
    Result<std::string> textAt(const plait::Heads& heads) override { return note_.textAt(heads); }
    Result<plait::Heads> commonHeads(const plait::Heads& a, const plait::Heads& b) override {
        auto common = note_.doc_->commonHeads(a, b);
        if (!common) return failure(documentError(common.error()));
        return std::move(*common);
    }
    Result<plait::Heads> parentsOf(const plait::ChangeHash& change) override {
        return note_.doc_->parentsOf(change).value_or(plait::Heads{});
    }

private:
    const NoteDoc& note_;
};

void NoteDoc::keepCopyAtHeads() { copyAtHeads_ = doc_->fork(); }

bool NoteDoc::differsFromKnownText(const plait::Heads& heads, std::string_view text) const {
    const std::string* known = knownText(heads);
    return known && !sameText(text, *known);
}

Result<plait::Heads> NoteDoc::setText(std::string_view newText, const plait::Heads& base) {
    std::shared_ptr<plait::Document> kept = std::exchange(copyAtHeads_, nullptr);
    if (sameText(newText, currentText())) return doc_->heads();

    if (doc_->heads() == base) {
        std::lock_guard hold(doc_->lock());
        if (auto updated = doc_->updateText(text_, newText); !updated) return failure(documentError(updated.error()));
        // The update writes newText as it stands.
        plait::Heads heads = doc_->heads();
        remember(heads, std::string(newText));
        return heads;
    }

    // The document moved since base. The local text is an edit made at base, written on a copy
    // at base, where the text at base is the copy's own text: reading and diffing it there
    // costs what an edit at the heads does, not a walk through the whole history. Its heads
    // hold the note file's text, so they are the note's new base; the document then takes the
    // merge of the two texts by lines at once.
    std::lock_guard hold(doc_->lock());
    // Text unchanged here since base (the usual case after a pull): nothing to write, no copy.
    // A text at older heads is read through the history's few text columns, far cheaper than a
    // copy at base. It is not remembered: the current text, the next pass's base, must stay.
    std::string atBase;
    if (const std::string* known = knownText(base)) {
        atBase = *known;
    } else {
        auto text = doc_->textAt(text_, base);
        if (!text) return failure(documentError(text.error()));
        atBase = std::move(*text);
    }
    if (sameText(newText, atBase)) return base;
    std::shared_ptr<plait::Document> atBaseDoc;
    if (kept && kept->heads() == base) {
        atBaseDoc = std::move(kept);
    } else {
        auto forked = doc_->forkAt(base);
        if (!forked) return failure(documentError(forked.error()));
        atBaseDoc = std::move(*forked);
    }

    const std::string current = currentText();
    const plait::Heads docHeads = doc_->heads();
    JoinHistory history(*this);
    HistoryMerge rule(history);
    // The texts the rule of joins reads: the document's (its heads joined, where they parted)
    // and where the edit parted from it, the base.
    std::string docText = current;
    if (docHeads.size() > 1) {
        auto joined = rule.textAt(docHeads);
        if (!joined) return failure(joined.error());
        docText = std::move(*joined);
    }
    std::string baseText = atBase;
    if (base.size() > 1) {
        auto joined = rule.textAt(base);
        if (!joined) return failure(joined.error());
        baseText = std::move(*joined);
    }
    // The document holds every local change already (the same edit made on both computers):
    // nothing to write, and the base stays, so merging this text again writes nothing either.
    // Lines both put in at one point take the order of the document's text at both heads, which
    // exists only once the edit is written: this merge goes without it, and says if it asked.
    bool ordered = false;
    const std::string held = TextMerge::merge(baseText, newText, docText, {}, {}, [&] {
        ordered = true;
        return std::string();
    });
    if (held == docText) return base;

    if (auto written = atBaseDoc->updateText(text_, newText); !written) return failure(documentError(written.error()));
    plait::Heads heads = atBaseDoc->heads();
    if (heads == base) return base;
    if (auto merged = doc_->merge(*atBaseDoc); !merged) return failure(documentError(merged.error()));
    remember(heads, std::string(newText));
    if (docHeads.size() != 1 || heads.size() != 1) {
        if (auto joined = joinHeads(); !joined) return failure(joined.error());
        return heads;
    }
    // The join of the two heads as the rule makes it: the earlier hash's text is merged into.
    // With the document's heads joined, docText is the current text, and the merge above is the
    // join where the document's head has the earlier hash. The document's text now is its merge of
    // characters at both heads, as HistoryMerge reads it.
    const bool editFirst = HistoryMerge::inHashOrder({*heads.begin(), *docHeads.begin()}).front() == *heads.begin();
    const InsertionOrder::TextOnDemand joinedText = [&] { return currentText(); };
    const std::string joined = editFirst  ? TextMerge::merge(baseText, current, newText, {}, {}, joinedText)
                               : ordered ? TextMerge::merge(baseText, newText, docText, {}, {}, joinedText)
                                         : held;
    if (auto wrote = writeJoin(joined); !wrote) return failure(wrote.error());
    return heads;
}

Result<bool> NoteDoc::joinHeads() {
    std::lock_guard hold(doc_->lock());
    const std::vector<plait::ChangeHash> sides = HistoryMerge::inHashOrder(doc_->heads());
    if (sides.size() < 2) return false;
    for (const plait::ChangeHash& side : sides) {
        auto object = textObjectAt({side});
        if (!object || *object != std::optional(text_)) return false;
    }
    JoinHistory history(*this);
    auto merged = HistoryMerge(history).textAt(doc_->heads());
    if (!merged) return failure(merged.error());
    if (auto wrote = writeJoin(*merged); !wrote) return failure(wrote.error());
    return true;
}

Result<void> NoteDoc::writeJoin(const std::string& text) {
    // Everything the change holds follows from the heads: its writer (named after them, so new
    // to the document), its time (the latest of theirs), its edits (the same text diffed against
    // the same document). Two computers that join the same heads write the same change.
    QByteArray named("inkslate join");
    plait::Date time;
    for (const plait::ChangeHash& hash : HistoryMerge::inHashOrder(doc_->heads())) {
        named.append(reinterpret_cast<const char*>(hash.bytes().data()), static_cast<qsizetype>(hash.bytes().size()));
        if (const auto made = doc_->timeOf(hash)) time.timeIntervalSince1970 = std::max(time.timeIntervalSince1970, made->timeIntervalSince1970);
    }
    const QByteArray digest = QCryptographicHash::hash(named, QCryptographicHash::Sha256);
    std::array<std::uint8_t, 16> writer{};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(digest.constData()), writer.size(), writer.begin());

    const plait::ActorId own = doc_->actor();
    doc_->setActor(plait::ActorId(writer));
    Result<void> result;
    if (text != currentText()) {
        if (auto updated = doc_->updateText(text_, text); !updated) result = failure(documentError(updated.error()));
        else doc_->commitWith(std::nullopt, time);
    }
    // No edit to make (the merge of characters is the merge of lines): the heads are joined all
    // the same, so nobody merges them again.
    if (result && doc_->heads().size() > 1) doc_->emptyChange(std::nullopt, time);
    doc_->setActor(own);
    if (result) remember(doc_->heads(), text);
    return result;
}

bool NoteDoc::followRoot() {
    auto current = requireObject(*doc_, "text", plait::ObjType::Text);
    if (!current || *current == text_) return false;
    text_ = std::move(*current);
    return true;
}

Result<std::optional<plait::ObjId>> NoteDoc::textObjectAt(const plait::Heads& heads) const {
    auto value = doc_->getAt(plait::ObjId::ROOT(), "text", heads);
    if (!value) return failure(documentError(value.error()));
    if (!*value || !(*value)->isObject() || (*value)->objType() != plait::ObjType::Text) return std::nullopt;
    return (*value)->objId();
}

}  // namespace inkslate
