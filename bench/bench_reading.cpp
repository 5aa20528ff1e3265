// Reading a thread in the pooled web views of the detail column, in a real window:
//
// - BM_FocusToBodyShownCold: a thread the pool has never seen: the pool makes a view, loads the
//   thread's page, and the window swaps its first frame after the page finished loading.
// - BM_FocusToBodyShownWarm: the pool already holds the thread's loaded view (as after a
//   prewarm): it is shown in place of the previous thread's and the window swaps a frame.
//   Both report "ratio" against the floor: one frame of the same window after an ordinary item
//   changed, so the figure does not depend on the machine.
// - BM_WarmPoolMemory/<views>: that many loaded threads, in pools of the app's capacity (one full
//   pool, and 32 views). Memory of this process and of the web engine's helper processes
//   together (resident and proportional set sizes, MB), before any web view, with one thread
//   shown, and with all of them; the proportional size counts shared pages once.
//
// Run the release build under the offscreen platform (as root the web engine also needs
// QTWEBENGINE_DISABLE_SANDBOX=1):
//   QT_QPA_PLATFORM=offscreen build/release/bin/bench_reading
#include "BenchSupport.h"

#include "core/model/EmailMessageContent.h"
#include "core/model/EmailMessageProjection.h"
#include "core/model/EmailThreadProjection.h"
#include "core/reading/EmailMailWebEngine.h"
#include "core/reading/EmailThreadRenderDocument.h"
#include "core/reading/EmailThreadRenderPool.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtWidgets/QApplication>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace halvic;
using namespace Qt::StringLiterals;

namespace {

constexpr int poolSize = EmailThreadRenderPool::capacity;

/// A thread of three messages whose HTML bodies look like ordinary mail (a few KB each, with
/// paragraphs, a quote and a small table).
EmailThreadRenderDocument threadDocument(int n)
{
    const QString threadID = u"bench-thread-%1"_s.arg(n);
    ChunkedList<EmailMessageProjection> messages;
    QHash<QString, EmailMessageContent> contents;
    QStringList messageIDs;
    for (int m = 0; m < 3; ++m) {
        EmailMessageProjection message;
        message.id = u"%1-m%2"_s.arg(threadID).arg(m);
        message.subject = u"Quarterly planning, round %1"_s.arg(n);
        message.sender = u"Ada Example <ada@example.com>"_s;
        message.receivedAt = Date(800'000'000.0 + n * 1000 + m * 60);
        messageIDs << message.id;
        messages << message;
        QString html = u"<div><p>Hello team,</p>"_s;
        for (int p = 0; p < 12; ++p)
            html += u"<p>Paragraph %1 of message %2: the figures for the quarter are in the table below, and the "
                    "notes from the last meeting follow. Please read them before Thursday.</p>"_s.arg(p)
                        .arg(m);
        html += u"<table><tr><th>Region</th><th>Q1</th><th>Q2</th></tr>"_s;
        for (int r = 0; r < 8; ++r)
            html += u"<tr><td>Region %1</td><td>%2</td><td>%3</td></tr>"_s.arg(r).arg(100 + r * 7).arg(120 + r * 5);
        html += u"</table><blockquote>On Monday, Bob wrote: the earlier draft is attached.</blockquote></div>"_s;
        contents.insert(message.id,
                        EmailMessageContent::make(message.id, u"Hello team"_s, html, {}, Date(800'000'000.0)));
    }
    const auto thread = EmailThreadProjection::make(
        threadID, MailProvider::gmail, u"acct"_s, threadID, messages.first().subject, messages.first().sender, {},
        u"Hello team"_s, messageIDs, messages.last().receivedAt, false, false, {u"INBOX"_s});
    return EmailThreadRenderDocument(thread, messages, contents, {});
}

/// One window with a column for the shown thread, and the pool that fills it.
struct Reader
{
    Reader()
    {
        view.engine()->addImportPath(u"qrc:/"_s);
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(900, 700);
        QQmlComponent component(view.engine());
        component.setData("import QtQuick\nItem { Rectangle { objectName: \"marker\"; width: 10; height: 10; "
                          "color: \"red\" } }",
                          QUrl());
        root.reset(qobject_cast<QQuickItem *>(component.create()));
        root->setParentItem(view.contentItem());
        root->setSize(QSizeF(900, 700));
        marker = root->findChild<QQuickItem *>(u"marker"_s);
        pool = std::make_unique<EmailThreadRenderPool>();
        QQmlEngine::setContextForObject(pool.get(), view.engine()->rootContext());
        view.show();
        nextFrame();
    }
    ~Reader()
    {
        pool.reset();
        root.reset();
    }

    /// Waits for the window to swap its next frame.
    void nextFrame()
    {
        QEventLoop loop;
        const auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        view.update();
        loop.exec();
        QObject::disconnect(connection);
    }

    /// Waits until `web` finished loading its page.
    static bool waitLoaded(QQuickItem *web)
    {
        QElapsedTimer waited;
        waited.start();
        while (web->property("loading").toBool() || web->property("loadProgress").toInt() < 100) {
            if (waited.elapsed() > 20000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    /// Puts the thread's pooled view in the column in place of the one shown before.
    QQuickItem *show(const EmailThreadRenderDocument &document)
    {
        QQuickItem *web = pool->webView(document);
        if (!web)
            return nullptr;
        pool->setPinnedThreadID(document.threadID);
        if (shown && shown != web)
            shown->setVisible(false);
        web->setParentItem(root.get());
        web->setSize(root->size());
        web->setVisible(true);
        shown = web;
        return web;
    }

    QQuickView view;
    std::unique_ptr<QQuickItem> root;
    QQuickItem *marker = nullptr;
    std::unique_ptr<EmailThreadRenderPool> pool;
    QPointer<QQuickItem> shown;
};

Reader &reader()
{
    static Reader instance;
    return instance;
}

/// Resident and proportional set sizes in kB of this process and every process below it (the web
/// engine's renderer, GPU and utility processes).
struct Memory
{
    double rssMB = 0;
    double pssMB = 0;
    int processes = 0;
};

qint64 fieldKB(const QByteArray &text, const QByteArray &name)
{
    const QByteArray key = QByteArray("\n").append(name);
    const qsizetype at = text.indexOf(key);
    if (at < 0 && !text.startsWith(name))
        return 0;
    const qsizetype from = at < 0 ? name.size() : at + 1 + name.size();
    const qsizetype end = text.indexOf('\n', from);
    return text.mid(from, end - from).replace("kB", "").trimmed().toLongLong();
}

Memory processTreeMemory()
{
    QHash<qint64, qint64> parentOf;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The name may hold blanks: the fields after it start behind the last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parentOf.insert(pid, fields.at(1).toLongLong());
    }
    const qint64 self = QCoreApplication::applicationPid();
    Memory memory;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        qint64 pid = it.key();
        while (pid > 1 && pid != self)
            pid = parentOf.value(pid, 0);
        if (pid != self)
            continue;
        QFile status(u"/proc/%1/status"_s.arg(it.key()));
        QFile rollup(u"/proc/%1/smaps_rollup"_s.arg(it.key()));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        memory.rssMB += double(fieldKB(status.readAll(), "VmRSS:")) / 1024.0;
        if (rollup.open(QIODevice::ReadOnly))
            memory.pssMB += double(fieldKB(rollup.readAll(), "Pss:")) / 1024.0;
        ++memory.processes;
    }
    return memory;
}

void settle(int milliseconds)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void BM_WarmPoolMemory(benchmark::State &state)
{
    const int views = int(state.range(0));
    for (auto _ : state) {
        // Runs first, in a window of its own, so no view of the timing runs counts.
        settle(500);
        const Memory before = processTreeMemory();
        auto r = std::make_unique<Reader>();
        // Pools of the app's capacity side by side, so that more views than one pool keeps can
        // be measured: the figure the capacity was chosen from.
        std::vector<std::unique_ptr<EmailThreadRenderPool>> pools;
        QPointer<QQuickItem> previous;
        Memory one;
        for (int n = 0; n < views; ++n) {
            if (n % poolSize == 0) {
                pools.push_back(std::make_unique<EmailThreadRenderPool>());
                QQmlEngine::setContextForObject(pools.back().get(), r->view.engine()->rootContext());
            }
            QQuickItem *web = pools.back()->webView(threadDocument(100 + n));
            if (!web) {
                state.SkipWithError("no web view");
                return;
            }
            web->setParentItem(r->root.get());
            web->setSize(r->root->size());
            if (previous)
                previous->setVisible(false);
            previous = web;
            if (!Reader::waitLoaded(web)) {
                state.SkipWithError("the page did not load");
                return;
            }
            r->nextFrame();
            if (n == 0) {
                settle(1000);
                one = processTreeMemory();
            }
        }
        settle(2000);
        const Memory full = processTreeMemory();
        state.counters["processes"] = full.processes;
        state.counters["rss_before_MB"] = before.rssMB;
        state.counters["rss_one_MB"] = one.rssMB;
        state.counters["rss_all_MB"] = full.rssMB;
        state.counters["pss_before_MB"] = before.pssMB;
        state.counters["pss_one_MB"] = one.pssMB;
        state.counters["pss_all_MB"] = full.pssMB;
        state.counters["pss_per_view_MB"] = views > 1 ? (full.pssMB - one.pssMB) / double(views - 1) : 0.0;
        pools.clear();
        r.reset();
        settle(1000);
    }
}
BENCHMARK(BM_WarmPoolMemory)->Arg(poolSize)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

double frameFloorSeconds()
{
    static const double floor = bench::secondsPerRun([] {
        Reader &r = reader();
        r.marker->setVisible(!r.marker->isVisible());
        r.nextFrame();
    });
    return floor;
}

void BM_FocusToBodyShownCold(benchmark::State &state)
{
    Reader &r = reader();
    const double floor = frameFloorSeconds();
    static int next = 10'000;
    double total = 0;
    for (auto _ : state) {
        const EmailThreadRenderDocument document = threadDocument(next++);
        const auto start = std::chrono::steady_clock::now();
        QQuickItem *web = r.show(document);
        if (!web || !Reader::waitLoaded(web)) {
            state.SkipWithError("the page did not load");
            return;
        }
        r.nextFrame();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    bench::reportRatio(state, floor, total / double(state.iterations()));
}
BENCHMARK(BM_FocusToBodyShownCold)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FocusToBodyShownWarm(benchmark::State &state)
{
    Reader &r = reader();
    const double floor = frameFloorSeconds();
    // Two threads loaded ahead, as the prewarm leaves the neighbours of the focus.
    const EmailThreadRenderDocument first = threadDocument(1), second = threadDocument(2);
    for (const EmailThreadRenderDocument *document : {&first, &second}) {
        QQuickItem *web = r.show(*document);
        if (!web || !Reader::waitLoaded(web)) {
            state.SkipWithError("the page did not load");
            return;
        }
        r.nextFrame();
    }
    bool toFirst = true;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        r.show(toFirst ? first : second);
        r.nextFrame();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        toFirst = !toFirst;
    }
    bench::reportRatio(state, floor, total / double(state.iterations()));
}
BENCHMARK(BM_FocusToBodyShownWarm)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    halvic::EmailMailWebEngine::prepareApplication();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
