#include "sync/engine/NoteDoc.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/notes/TextEquality.h"
#include "sync/engine/LocalEdits.h"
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

Result<plait::Heads> NoteDoc::setText(std::string_view newText, const plait::Heads& base) {
    if (sameText(newText, currentText())) return doc_->heads();

    if (doc_->heads() == base) {
        std::lock_guard hold(doc_->lock());
        if (auto updated = doc_->updateText(text_, newText); !updated) return failure(documentError(updated.error()));
        // The update writes newText as it stands.
        plait::Heads heads = doc_->heads();
        remember(heads, std::string(newText));
        return heads;
    }

    // The document moved since base. The local changes are edits made at base, merged beside
    // what came since; a change the document already holds is not written again, and what the
    // local text only added to the document's own change goes beside it. They are written on a
    // copy at base, where the text at base is the copy's own text: reading and diffing it there
    // costs what an edit at the heads does, not a walk through the whole history.
    std::lock_guard hold(doc_->lock());
    // Text unchanged here since base (the usual case after a pull): nothing to write, no copy.
    if (const std::string* known = knownText(base); known && sameText(newText, *known)) return base;
    auto atBaseDoc = doc_->forkAt(base);
    if (!atBaseDoc) return failure(documentError(atBaseDoc.error()));
    std::string atBase;
    if (const std::string* known = knownText(base)) {
        atBase = *known;
    } else {
        auto text = (*atBaseDoc)->text(text_);
        if (!text) return failure(documentError(text.error()));
        atBase = remember(base, std::move(*text));
    }
    if (sameText(newText, atBase)) return base;

    const std::string current = currentText();
    std::optional<LocalEdits> edits = LocalEdits::split(atBase, newText, current);
    if (edits && edits->atCurrent != current) {
        if (auto updated = doc_->updateText(text_, edits->atCurrent); !updated) return failure(documentError(updated.error()));
    }
    const std::string_view toWrite = edits ? std::string_view(edits->atBase) : newText;
    if (toWrite == atBase) return base;
    if (auto written = (*atBaseDoc)->updateText(text_, toWrite); !written) return failure(documentError(written.error()));
    plait::Heads heads = (*atBaseDoc)->heads();
    if (heads == base) return base;
    if (auto merged = doc_->merge(**atBaseDoc); !merged) return failure(documentError(merged.error()));
    remember(heads, std::string(toWrite));
    return heads;
}

namespace {

// Calls each with every line of text: the line with its line end, and without it.
template <class Each>
void forEachLine(std::string_view text, Each each) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        each(line, line.substr(0, line.find('\n')));
    }
}

bool blank(std::string_view bare) { return bare.empty() || bare == "\r"; }

std::unordered_map<std::string_view, int> lineCounts(std::string_view text) {
    std::unordered_map<std::string_view, int> counts;
    forEachLine(text, [&](std::string_view, std::string_view bare) {
        if (!blank(bare)) ++counts[bare];
    });
    return counts;
}

}  // namespace

Result<bool> NoteDoc::mendPulledMerge(const plait::Heads& before, const plait::Heads& sent) {
    std::lock_guard hold(doc_->lock());
    const plait::Heads now = doc_->heads();
    // The pull's changes end in the heads it added; taken with what was sent, they leave out
    // exactly the changes made here since.
    if (before == sent) return false;
    plait::Heads theirs = sent;
    bool pulled = false;
    for (const plait::ChangeHash& hash : now) {
        if (before.contains(hash)) continue;
        theirs.insert(hash);
        pulled = true;
    }
    if (!pulled) return false;
    for (const plait::Heads* heads : {&before, &sent}) {
        auto object = textObjectAt(*heads);
        if (!object || *object != std::optional(text_)) return false;
    }
    auto theirsHeads = doc_->headsAt(theirs);
    if (!theirsHeads) return failure(documentError(theirsHeads.error()));
    auto again = doc_->forkAt(*theirsHeads);
    if (!again) return failure(documentError(again.error()));
    auto rewritten = NoteDoc::make(*again);
    if (!rewritten) return false;  // the text object is not there without the local changes
    auto mine = textAt(before);
    if (!mine) return failure(mine.error());
    const std::string ours = std::move(*mine);
    if (auto written = rewritten->setText(ours, sent); !written) return failure(written.error());
    const std::string lines = rewritten->currentText();
    const std::string merged = currentText();
    if (merged == lines) return false;
    const auto wanted = lineCounts(lines);
    const auto counts = lineCounts(merged);
    const bool broken = std::any_of(counts.begin(), counts.end(), [&](const auto& entry) {
        const auto found = wanted.find(entry.first);
        return found == wanted.end() || found->second < entry.second;
    });
    if (!broken) return false;
    // Whole lines out, then whole lines in: a line mended letter by letter would hang partly
    // where its pieces hung and partly where the mend put its letters, and a line put in later
    // at either place could cut it again.
    auto left = wanted;
    std::string kept;
    forEachLine(merged, [&](std::string_view line, std::string_view bare) {
        auto found = left.find(bare);
        if (blank(bare) || (found != left.end() && found->second-- > 0)) kept += line;
    });
    for (const std::string_view text : {std::string_view(kept), std::string_view(lines)}) {
        if (auto updated = doc_->updateText(text_, text); !updated) return failure(documentError(updated.error()));
    }
    remember(doc_->heads(), lines);
    return true;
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
