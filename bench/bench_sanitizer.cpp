// Throughput of the message HTML sanitiser and of plain-text previews over a newsletter-sized
// body, and over hostile bodies built to make backtracking patterns quadratic. The bytes/s
// column is the figure to watch; "ratio" compares each run with copying the same text once.

#include "BenchSupport.h"

#include "core/text/EmailHTMLSanitizer.h"
#include "core/text/EmailPlainText.h"

#include <QtCore/QString>

#include <iterator>
#include <string>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype documentBytes = 200 * 1024;

// A marketing newsletter: nested layout tables, inline styles, tracked links, remote images,
// conditional comments, a style block and a tracking script, repeated to about 200 KB.
QString newsletter(qsizetype bytes = documentBytes)
{
    QString html = u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly deals</title>"
                   "<style>.btn{background:#0a7;color:#fff}@media (max-width:600px){td{display:block}}</style>"
                   "<script>window.track&&track('open')</script></head>"
                   "<body style=\"margin:0;padding:0\" onload=\"track()\"><!--[if mso]><table><tr><td><![endif]-->"_s;
    for (int item = 0; html.size() < bytes - 200; ++item) {
        const QString n = QString::number(item);
        html += u"<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" style=\"border-collapse:collapse\"><tr>"
                "<td class=\"card\" style=\"padding:16px;font-family:Helvetica,Arial,sans-serif;color:#333\">"
                "<a href=\"https://shop.example.com/p/"_s
            + n
            + u"?utm_source=mail&amp;utm_medium=news\" "
              "onclick=\"track('"_s
            + n + u"')\"><img src=\"http://cdn.example.com/i/"_s + n
            + u".jpg\" "
              "width=\"280\" alt=\"Product "_s
            + n
            + u"\" style=\"display:block;border:0\"></a>"
              "<h2 style=\"font-size:18px;margin:8px 0\">Product &ndash; "_s
            + n
            + u" &amp; friends</h2>"
              "<p style=\"font-size:14px;line-height:1.4\">Only this week: save 20&nbsp;% on item "_s
            + n
            + u". Terms&nbsp;apply&hellip;<br>Free shipping over 50&#8364;.</p>"
              "<a class=\"btn\" href=\"https://shop.example.com/cart?add="_s
            + n
            + u"\" style=\"padding:8px 16px\">"
              "Buy now</a></td></tr></table><!-- spacer --><div style=\"height:12px\">&nbsp;</div>"_s;
    }
    html += u"<img src=\"https://t.example.com/open.gif\" width=\"1\" height=\"1\"></body></html>"_s;
    return html;
}

// Shapes that make backtracking patterns or careless rescans quadratic: openings that never
// close, comments without an end, nested "url(" runs in one style attribute, stray "<", a tag
// whose attributes are all written back (each judged against the names seen before), and the
// shapes that make an HTML parser's tree construction quadratic: elements nested without end,
// end tags that close nothing under deep nesting, formatting elements reopened in every block.
// One tag with as many attributes as fit, no two alike: the parser compares each with the
// ones before it.
QString distinctAttributes()
{
    QString html = u"<a"_s;
    for (int i = 0; html.size() < documentBytes; ++i)
        html += u" a"_s + QString::number(i, 36);
    return html;
}

// Formatting elements left open in blocks, no two alike, that the parser reopens in each
// block after them.
QString distinctFormatting()
{
    QString html;
    for (int i = 0; i < 64; ++i)
        html += u"<p><b class=c"_s + QString::number(i) + u">"_s;
    return html;
}

struct HostileShape
{
    const char *label;
    QString head;
    QString unit;
    QString tail;
};

const HostileShape hostileShapes[] = {
    {"unclosed scripts", {}, u"<script>x <!-- "_s, {}},
    {"tag never closed", u"<a "_s, u"href=y title='x' "_s, {}},
    {"one tag, many attributes", u"<a "_s, u"href=y title='x' onclick=z "_s, u">x</a>"_s},
    {"comments never closed", {}, u"<!-- a --!x -"_s, {}},
    {"nested style urls", u"<p style=\""_s, u"url(url(&#x6a; "_s, u"\">x</p>"_s},
    {"stray less-than and references", {}, u"a < b <3 &#x6a &amp <= "_s, {}},
    {"elements nested without end", {}, u"<div><span>"_s, {}},
    {"end tags closing nothing, deeply nested", u"<span>"_s.repeated(4000), u"</p></x>"_s, {}},
    {"formatting reopened in every block", {}, u"<div><b class=x1><i class=y2>t</div>"_s, {}},
    {"one tag, attributes all distinct", distinctAttributes(), u" b"_s, u">x</a>"_s},
    {"distinct formatting reopened in every block", distinctFormatting(), u"<p>x"_s, {}},
};

// Formatting whose end tag misnests across a block: the parser keeps the block open and moves
// the element into it, one block deeper each time. Each is run at 64 KiB, 256 KiB and 1 MiB,
// whose times per byte should stay alike.
struct MisnestedShape
{
    const char *label;
    QString unit;
};

const MisnestedShape misnestedShapes[] = {
    {"link misnested across blocks", u"<a><div></a>"_s},
    {"bold misnested across lists", u"<b><ol><li></b>"_s},
    {"formatting closed after its copy lingers", u"<b><div><b></div></b>"_s},
};

QString hostile(const HostileShape &shape)
{
    QString html = shape.head;
    while (html.size() < documentBytes)
        html += shape.unit;
    return html + shape.tail;
}

double copySeconds(const QString &text)
{
    return halvic::bench::secondsPerRun([&] {
        QString copy = text;
        copy.detach();
        benchmark::DoNotOptimize(copy.data());
    });
}

template<typename Work>
void run(benchmark::State &state, const QString &text, Work work)
{
    const double floor = copySeconds(text);
    double total = 0;
    for (auto _ : state) {
        const double seconds = halvic::bench::secondsPerRun([&] { benchmark::DoNotOptimize(work(text)); });
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
    halvic::bench::reportRatio(state, floor, total / double(state.iterations()));
}

void BM_SanitizeNewsletter(benchmark::State &state)
{
    run(state, newsletter(), [](const QString &t) { return halvic::sanitizedDisplayHTML(t); });
}

// A large newsletter, as some mail is: the sanitiser must stay linear.
void BM_SanitizeNewsletterMegabyte(benchmark::State &state)
{
    run(state, newsletter(1024 * 1024), [](const QString &t) { return halvic::sanitizedDisplayHTML(t); });
}

void BM_PlainTextNewsletter(benchmark::State &state)
{
    run(state, newsletter(), [](const QString &t) { return halvic::plainText(t); });
}

void BM_SanitizeHostile(benchmark::State &state)
{
    const HostileShape &shape = hostileShapes[state.range(0)];
    state.SetLabel(shape.label);
    run(state, hostile(shape), [](const QString &t) { return halvic::sanitizedDisplayHTML(t); });
}

void BM_SanitizeMisnested(benchmark::State &state)
{
    const MisnestedShape &shape = misnestedShapes[state.range(0)];
    const qsizetype bytes = state.range(1) * 1024;
    state.SetLabel(std::string(shape.label) + ", " + std::to_string(state.range(1)) + " KiB");
    QString html;
    html.reserve(bytes + shape.unit.size());
    while (html.size() < bytes)
        html += shape.unit;
    run(state, html, [](const QString &t) { return halvic::sanitizedDisplayHTML(t); });
}

void BM_PlainTextHostile(benchmark::State &state)
{
    const HostileShape &shape = hostileShapes[state.range(0)];
    state.SetLabel(shape.label);
    run(state, hostile(shape), [](const QString &t) { return halvic::plainText(t); });
}

} // namespace

BENCHMARK(BM_SanitizeNewsletter)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeNewsletterMegabyte)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextNewsletter)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeHostile)
    ->DenseRange(0, std::size(hostileShapes) - 1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeMisnested)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(misnestedShapes) - 1, 1), {64, 256, 1024}})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextHostile)
    ->DenseRange(0, std::size(hostileShapes) - 1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
