#include "sync/engine/NoteDoc.h"

#include <mutex>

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
