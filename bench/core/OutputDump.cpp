// Prints what the codec, the store and the search make of real documents, so that two builds'
// outputs can be compared byte for byte (scripts/compare-outputs.sh): for each input the model
// (text and attribute runs), the Markdown written back, the plain paragraphs and the title;
// then the answers of a few searches over all inputs as notes, with and without a cache; then,
// given a data directory, the notes a store loads from it.
//
//   core_output_dump [data-directory] > outputs.txt
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/markdown/MarkdownCodec.h"
#include "core/notes/NoteStore.h"
#include "core/search/SearchCache.h"
#include "core/search/SearchEngine.h"
#include "core/search/TextDigest.h"
#include "platform/Utf.h"
#include "platform/VirtualScheduler.h"

using namespace inkslate;

namespace {

// Unpacks the file in pieces of up to 64 KiB. A file that does not open gives an empty string. The
// loop ends on 0 (end of data) and on -1 (a read error) alike, so a damaged archive gives whatever
// was unpacked before the error.
std::string readGzip(const std::filesystem::path& file) {
    std::string result;
    gzFile in = gzopen(file.c_str(), "rb");
    if (!in) return result;
    char buffer[1 << 16];
    for (int read; (read = gzread(in, buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(read));
    gzclose(in);
    return result;
}

// Binary mode keeps line endings as they are on disk. A missing file gives an empty string, with
// no message.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// std::visit picks the overload for the type the value holds; a type that none of the overloads
// accepts stops the build here.
std::string valueText(const AttributeValue& value) {
    struct Printer {
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const {
            char buffer[64];
            // 17 significant digits tell any two different doubles apart: 0.1 prints as
            // 0.10000000000000001. The longest results take about 24 characters, well within the
            // buffer.
            std::snprintf(buffer, sizeof buffer, "%.17g", v);
            return buffer;
        }
        // The quotes keep the string "1" apart from the number 1, and "true" apart from the flag.
        std::string operator()(const std::string& v) const { return "\"" + v + "\""; }
        std::string operator()(const Url& v) const { return "<" + v.text + ">"; }
        // Shows only that an attachment is there; a difference inside one does not reach the
        // output.
        std::string operator()(const Attachment&) const { return "attachment"; }
    };
    return std::visit(Printer{}, value);
}

void dumpModel(const AttributedString& text, std::ostream& out) {
    out << "text " << utf8(text.string()) << "\n";
    text.enumerateRuns({0, text.length()}, [&](const Attributes& attributes, TextRange range) {
        out << "run " << range.location << "+" << range.length;
        // Attributes print in the container's own iteration order, so two dumps compare only while
        // that order is the same from run to run.
        for (const auto& [key, value] : attributes) out << " " << key << "=" << valueText(value);
        out << "\n";
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> inputs;
    const std::filesystem::path folder = "/usr/share/doc/nodejs/api";
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // With the error argument, a missing folder gives an empty loop instead of an exception, and
    // the dump goes on with the fixtures alone.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().string().ends_with(".md.gz")) files.push_back(entry.path());
    }
    // Directory order is unspecified. Sorting fixes the order of the sections and the note
    // positions that the search results print.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) inputs.emplace_back(file.filename().string(), readGzip(file));
    for (const char* name : {"project-readme.md", "meeting-notes.md", "technical-note.md", "journal.md"}) {
        inputs.emplace_back(name, readFile(std::filesystem::path(INKSLATE_SOURCE_DIR) / "tests/core/markdown/fixtures" / name));
    }
    // Goes to the error stream, so that the redirected dump holds nothing but results.
    if (files.empty()) std::cerr << "no real documents: install nodejs-doc\n";

    std::ostream& out = std::cout;
    std::vector<Note> notes;
    for (const auto& [name, markdown] : inputs) {
        out << "=== " << name << "\n";
        const AttributedString model = MarkdownCodec::attributedString(markdown);
        dumpModel(model, out);
        out << "--- written\n" << MarkdownCodec::markdown(model);
        out << "--- plain\n";
        MarkdownCodec::forEachPlainParagraph(markdown, [&](std::size_t index, std::u16string_view text) {
            out << index << " " << utf8(text) << "\n";
            return true;
        });
        // The id is new on every run, so it must not be printed; the position in notes, which
        // follows inputs, stands for it below.
        notes.emplace_back(Uuid::random(), markdown, name);
        out << "--- title " << notes.back().title << "\n";
    }

    // Lives across all queries: only round 1 of "the" meets an empty cache, while round 1 of
    // "callback" already follows two cached searches.
    SearchCache cache;
    for (const char* query : {"the", "callback", "buffer string", "e", "deprecated api", "ñ", "zebra", "`"}) {
        // Round 0 searches without the cache, rounds 1 and 2 with it, so the three blocks of a
        // query can also be compared with each other.
        for (int round = 0; round < 3; ++round) {
            auto results = round == 0 ? SearchEngine::search(query, notes, 50) : SearchEngine::search(query, notes, 50, cache);
            out << "=== search \"" << query << "\" round " << round << "\n";
            for (const SearchResult& result : results) {
                // Turns the random id back into a position that is the same on each run. An id not
                // found would print as the number of notes.
                const auto note = std::find_if(notes.begin(), notes.end(), [&](const Note& n) { return n.id == result.noteID; });
                out << (note - notes.begin()) << " " << result.paragraphIndex << " " << result.score;
                for (const TextRange& match : result.matches) out << " " << match.location << "+" << match.length;
                out << " " << utf8(result.text) << "\n";
            }
        }
    }

    if (argc > 1) {
        // Declared before the store that is given it, so it is destroyed after the store.
        VirtualScheduler scheduler;
        NoteStore store(argv[1], scheduler);
        out << "=== store " << store.notes().size() << " current " << store.currentID().string() << "\n";
        for (const Note& note : store.notes()) {
            // Size and digest stand in for the whole text, keeping one line per note. Dumps
            // compare only if both were made with the same two number arguments.
            const TextDigest digest = TextDigest::of(note.markdown, 1, 2);
            out << note.id.string() << " " << note.markdown.size() << " " << digest.first << digest.second << " "
                << note.fallbackTitle << " | " << note.title << "\n";
        }
    }
    return 0;
}
