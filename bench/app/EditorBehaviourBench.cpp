// Costs of the editor's own behaviour: a commit's serialisation, Return in a long list and a
// large HTML paste.
#include "core/notes/NoteStore.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include "app/editor/EditorController.h"
#include "app/editor/Pasteboard.h"
#include "platform/VirtualScheduler.h"

using namespace inkslate;

namespace {

void ensureApplication() {
    if (QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// One commit of an edited 100 KB note: the whole text serialised and handed to the store.
void BM_CommitHundredKilobyteNote(benchmark::State& state) {
    ensureApplication();
    QTemporaryDir folder;
    VirtualScheduler scheduler;
    NoteStore store(folder.path().toStdString(), scheduler);
    std::string markdown;
    for (int i = 0; markdown.size() < 100 * 1024; ++i)
        markdown += "- item **" + std::to_string(i) + "** with `code` and a [link](https://example.com)\n";
    const Uuid id = store.appendNote(markdown).id;
    EditorController controller(store, scheduler);
    NoteTextView& view = *controller.editor(id).textView;
    for (auto _ : state) {
        state.PauseTiming();
        QTest::keyClick(&view, Qt::Key_X);
        state.ResumeTiming();
        controller.commit(id);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * markdown.size()));
}
BENCHMARK(BM_CommitHundredKilobyteNote)->Unit(benchmark::kMillisecond);

// Return at the end of the middle item of a 10,000-item list: a new item continues the list.
void BM_ReturnInTenThousandItemList(benchmark::State& state) {
    ensureApplication();
    NoteTextView view(std::filesystem::temp_directory_path());
    view.resize(800, 900);
    view.show();
    std::string list;
    for (int i = 0; i < 10000; ++i) list += "- item " + std::to_string(i) + "\n";
    view.load(std::string_view(list));
    const TextRange middle = view.textStorage().paragraphRange(view.textStorage().length() / 2);
    for (auto _ : state) {
        view.setSelectedRange({middle.end() - 1, 0});
        QTest::keyClick(&view, Qt::Key_Return);
        state.PauseTiming();
        view.undoStack().undo();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReturnInTenThousandItemList)->Unit(benchmark::kMillisecond);

// Pasting a 1 MB HTML page: import, insertion as one undo step and the restyle.
void BM_PasteMegabyteHtml(benchmark::State& state) {
    ensureApplication();
    NoteTextView view(std::filesystem::temp_directory_path());
    view.resize(800, 900);
    view.show();
    QString html = QStringLiteral("<html><body>");
    while (html.size() < (1 << 20))
        html += QStringLiteral("<h2>Section</h2><p>Text with <b>bold</b>, <i>italic</i> and <a href=\"https://example.com\">"
                               "a link</a>.</p><ul><li>one</li><li>two</li></ul>");
    html += QStringLiteral("</body></html>");
    QMimeData data;
    data.setHtml(html);
    for (auto _ : state) {
        Pasteboard::insert(view, data);
        state.PauseTiming();
        view.load(std::string_view());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_PasteMegabyteHtml)->Unit(benchmark::kMillisecond);


}  // namespace
