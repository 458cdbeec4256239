#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/MarkdownCodec.h"
#include "bench/core/AnchorRatio.h"
#include "bench/core/MemoryProbe.h"

using namespace inkslate;

namespace {

// A 1 MB note of mixed blocks: the hand-written test notes (headings, lists, check items,
// quotes, code fences, styled and linked text, images) repeated.
const std::string& mixedNote() {
    static const std::string note = [] {
        std::filesystem::path folder = std::filesystem::path(INKSLATE_SOURCE_DIR) / "tests/core/markdown/fixtures";
        std::string pieces;
        for (const char* name : {"project-readme.md", "meeting-notes.md", "technical-note.md", "journal.md"}) {
            std::ifstream in(folder / name, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            pieces += text.str();
            pieces += "\n";
        }
        std::string result;
        while (result.size() < (1u << 20)) result += pieces;
        return result;
    }();
    return note;
}

// The first 1 MB (whole documents, in name order) of the Node.js API reference that Debian's
// nodejs-doc ships: real technical Markdown with long fenced code blocks and many inline code
// spans and links per line. Empty when the package is not installed.
const std::string& realDocuments() {
    static const std::string documents = [] {
        const std::filesystem::path folder = "/usr/share/doc/nodejs/api";
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().string().ends_with(".md.gz")) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        std::string result;
        for (const auto& file : files) {
            if (result.size() >= (1u << 20)) break;
            gzFile in = gzopen(file.c_str(), "rb");
            if (!in) continue;
            char buffer[1 << 16];
            for (int read; (read = gzread(in, buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(read));
            gzclose(in);
        }
        return result;
    }();
    return documents;
}

const std::string& input(std::int64_t which) { return which == 0 ? mixedNote() : realDocuments(); }
const char* inputName(std::int64_t which) { return which == 0 ? "mixed note" : "nodejs-doc API reference"; }

// The anchor: cmark-gfm parses the same bytes with the same extensions and renders HTML.
void cmarkGfmParseAndRenderHtml(const std::string& note) {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough", "tasklist"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, note.data(), note.size());
    cmark_node* document = cmark_parser_finish(parser);
    char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
    benchmark::DoNotOptimize(html);
    std::free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
}

// Ours against the anchor, round by round; the time reported is ours, with the median ratio
// ours / anchor as a counter.
template <typename Ours>
void againstCmarkGfm(benchmark::State& state, const std::string& note, Ours ours) {
    if (note.empty()) {
        state.SkipWithError("no input: install nodejs-doc");
        return;
    }
    bench::AnchorRatio ratio;
    for (auto _ : state) state.SetIterationTime(ratio.round(ours, [&] { cmarkGfmParseAndRenderHtml(note); }));
    state.counters["over_cmark_gfm"] = ratio.median();
    state.SetLabel(inputName(state.range(0)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}

void BM_ReadMarkdown(benchmark::State& state) {
    const std::string& note = input(state.range(0));
    againstCmarkGfm(state, note, [&] { benchmark::DoNotOptimize(MarkdownCodec::attributedString(note)); });
}
BENCHMARK(BM_ReadMarkdown)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WriteMarkdown(benchmark::State& state) {
    const std::string& note = input(state.range(0));
    AttributedString text = MarkdownCodec::attributedString(note);
    againstCmarkGfm(state, note, [&] { benchmark::DoNotOptimize(MarkdownCodec::markdown(text)); });
}
BENCHMARK(BM_WriteMarkdown)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One long paragraph where every styled run stands next to punctuation inside words, so that
// every delimiter needs its neighbours rewritten: the repair must stay linear.
void BM_WriteLongStyledParagraph(benchmark::State& state) {
    AttributedString text;
    for (int i = 0; i < 5000; ++i) {
        text.append(u"x", {});
        text.append(u"(a)", {{ikBold, true}});
        text.append(u"y", {});
        text.append(u"b", {{ikItalic, true}});
    }
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownCodec::markdown(text));
}
BENCHMARK(BM_WriteLongStyledParagraph)->Unit(benchmark::kMillisecond);

// A heading line with a long run of spaces inside: the heading test must not backtrack.
void BM_ReadHeadingWithLongSpaceRun(benchmark::State& state) {
    std::string note = "# a" + std::string(static_cast<std::size_t>(state.range(0)), ' ') + "b\n";
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownCodec::attributedString(note));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_ReadHeadingWithLongSpaceRun)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

// One line of many "[" that close nowhere, or of many "<!--" that end nowhere: reading must
// stay linear in the line.
void BM_ReadLineOfUnclosedMarkup(benchmark::State& state) {
    const std::string_view piece = state.range(0) == 0 ? "a [" : "a <!--";
    std::string note;
    while (note.size() < static_cast<std::size_t>(state.range(1))) note += piece;
    note += "\n";
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownCodec::attributedString(note));
    state.SetLabel(state.range(0) == 0 ? "brackets" : "comment starts");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_ReadLineOfUnclosedMarkup)->ArgsProduct({{0, 1}, {40000, 400000}})->Unit(benchmark::kMillisecond);

// The plain text of a note that is one line of prose of 1 to 16 MiB, as titles and search take
// it: memory in proportion to the note.
void BM_PlainParagraphsOfSingleLineNote(benchmark::State& state) {
    std::string note;
    std::string sentence;
    while (sentence.size() < 1000) sentence += "a line of prose, with words & commas ";
    sentence += "and one **bold** word. ";
    while (note.size() < static_cast<std::size_t>(state.range(0)) << 20) note += sentence;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        double before = bench::resetPeak();
        state.ResumeTiming();
        benchmark::DoNotOptimize(MarkdownCodec::plainParagraphs(note));
        state.PauseTiming();
        peak = std::max(peak, bench::peakMB() - before);
        state.ResumeTiming();
    }
    state.counters["note_MB"] = static_cast<double>(note.size()) / 1e6;
    state.counters["peak_growth_MB"] = peak;
}
BENCHMARK(BM_PlainParagraphsOfSingleLineNote)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(2);

// The anchor alone.
void BM_CmarkGfmParseAndRenderHtml(benchmark::State& state) {
    const std::string& note = input(state.range(0));
    for (auto _ : state) cmarkGfmParseAndRenderHtml(note);
    state.SetLabel(inputName(state.range(0)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_CmarkGfmParseAndRenderHtml)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
