#include "core/text/EmailHTMLSanitizer.h"

#include <QtTest/QTest>

using namespace halvic;
using namespace Qt::StringLiterals;

// Each hostile row states the exact output: a row fails both when something active survives
// and when the sanitiser eats more than it should. Every output must also be a fixed point:
// if a second pass changed it, the first left something it would itself remove.
class TstEmailHTMLSanitizer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keepsOrdinaryMail_data();
    void keepsOrdinaryMail();
    void documentedRewrites_data();
    void documentedRewrites();
    void scripts_data();
    void scripts();
    void eventHandlers_data();
    void eventHandlers();
    void addresses_data();
    void addresses();
    void styles_data();
    void styles();
    void activeElements_data();
    void activeElements();
    void commentsAndDeclarations_data();
    void commentsAndDeclarations();
    void malformedMarkup_data();
    void malformedMarkup();
    void keepsANewsletterWhole();
    void detectsTags_data();
    void detectsTags();

private:
    static void addColumns();
    static void checkRow();
};

void TstEmailHTMLSanitizer::addColumns()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
}

void TstEmailHTMLSanitizer::checkRow()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const QString output = sanitizedDisplayHTML(input);
    QCOMPARE(output, expected);
    QCOMPARE(sanitizedDisplayHTML(output), output);
}

void TstEmailHTMLSanitizer::keepsOrdinaryMail_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("layout table with inline styles")
        << u"<table width=\"100%\" cellpadding=0 style=\"border-collapse:collapse; color:#333\">"
           "<tr><td align=center bgcolor='#fff' background=\"https://cdn.example.com/bg.png\">Hi</td></tr></table>"_s;
    QTest::newRow("links of every allowed kind")
        << u"<a href=\"https://example.com/a?b=1&amp;c=2\">a</a><a href=\"http://example.com\">b</a>"
           "<a href=\"mailto:x@example.com\">c</a><a href=\"tel:+15551234\">d</a><a href=\"#top\">e</a>"
           "<a href=\"/relative/path\">f</a><a href=\"//cdn.example.com/x\">g</a><a name=top></a>"_s;
    QTest::newRow("images: https, inline data, content id")
        << u"<img src=\"https://example.com/a.png\" alt=\"A\" width=10><img src=\"data:image/png;base64,iVBORw0KGgo=\">"
           "<img src=\"cid:logo@example.com\"><img srcset=\"a.png 1x, b.png 2x\">"_s;
    QTest::newRow("document skeleton") << u"<html><head><title>Hi &amp; bye</title></head><body bgcolor=\"#fff\">"
                                          "<p>x</p></body></html>"_s;
    QTest::newRow("text with entities and quotes") << u"<p>Fish &amp; chips &gt; 5 &quot;yes&quot; it&#39;s</p>"_s;
    QTest::newRow("quoted reply") << u"<blockquote type=cite><div dir=\"ltr\">On Mon, Bob wrote:<br>hello</div></blockquote>"_s;
    QTest::newRow("inert form controls") << u"<input type=checkbox checked disabled><button type=button>Go</button>"
                                            "<select><option>1</option></select>"_s;
    QTest::newRow("svg drawing") << u"<svg width=\"10\" viewBox=\"0 0 10 10\"><circle cx=5 cy=5 r=4 fill=\"url(#g)\"/></svg>"_s;
    QTest::newRow("attribute values that merely mention handlers")
        << u"<a title=\"onclick=alert(1)\" href=\"https://example.com/?on=1\">x</a><p data-x='<script>'>y</p>"_s;
    QTest::newRow("style with an image address") << u"<div style=\"background:url('https://example.com/a.png') no-repeat\">x</div>"_s;
}

void TstEmailHTMLSanitizer::keepsOrdinaryMail()
{
    QFETCH(QString, input);
    QCOMPARE(sanitizedDisplayHTML(input), input);
}

void TstEmailHTMLSanitizer::documentedRewrites_data()
{
    addColumns();
    QTest::newRow("script link becomes a fragment") << u"<a href=\"javascript:run()\">x</a>"_s << u"<a href=\"#run()\">x</a>"_s;
    QTest::newRow("double-quoted handler goes with its space")
        << u"<a onclick=\"x()\" href=\"y\">z</a>"_s << u"<a href=\"y\">z</a>"_s;
    QTest::newRow("single-quoted handler") << u"<div onmouseover='x()'>z</div>"_s << u"<div>z</div>"_s;
    QTest::newRow("image source upgraded") << u"<img src=\"http://example.com/a.png\">"_s
                                           << u"<img src=\"https://example.com/a.png\">"_s;
    QTest::newRow("image source upgraded, any case") << u"<IMG alt=x SRC='HTTP://example.com/a.png'>"_s
                                                     << u"<IMG alt=x SRC='https://example.com/a.png'>"_s;
    QTest::newRow("plain-http link untouched") << u"<a href=\"http://example.com\">x</a>"_s
                                               << u"<a href=\"http://example.com\">x</a>"_s;
    QTest::newRow("script scheme in text") << u"<p>Learn JavaScript: the basics</p>"_s << u"<p>Learn # the basics</p>"_s;
    QTest::newRow("style block goes") << u"<style type=\"text/css\">p{color:red}</style><p>x</p>"_s << u"<p>x</p>"_s;
    QTest::newRow("script block goes") << u"a<script>alert(1)</script>b"_s << u"ab"_s;
}

void TstEmailHTMLSanitizer::documentedRewrites() { checkRow(); }

void TstEmailHTMLSanitizer::scripts_data()
{
    addColumns();
    QTest::newRow("upper case") << u"<SCRIPT>alert(1)</SCRIPT>ok"_s << u"ok"_s;
    QTest::newRow("mixed case, spaced end tag") << u"<ScRiPt type=\"text/javascript\">alert(1)</sCrIpT >ok"_s << u"ok"_s;
    QTest::newRow("quoted > in an attribute") << u"<script data-x=\">\">alert(1)</script>ok"_s << u"ok"_s;
    QTest::newRow("source only") << u"<script src=\"https://evil.example/x.js\"></script>ok"_s << u"ok"_s;
    QTest::newRow("line breaks in tags") << u"<script\nsrc=x>alert(1)</script\n>ok"_s << u"ok"_s;
    QTest::newRow("slash after the name") << u"<script/src=x>alert(1)</script>ok"_s << u"ok"_s;
    QTest::newRow("nested") << u"<script><script>alert(1)</script></script>ok"_s << u"ok"_s;
    QTest::newRow("unterminated runs to the end") << u"ok<script>alert(1)<p>more</p>"_s << u"ok"_s;
    QTest::newRow("self-closed runs to the end") << u"ok<script src=x />rest"_s << u"ok"_s;
    QTest::newRow("end tag inside an escaped comment")
        << u"<script><!--<script></script>alert(1)</script>ok"_s << u"ok"_s;
    QTest::newRow("end tag name needs its end") << u"<script>a='</scripts>'</script>ok"_s << u"ok"_s;
    QTest::newRow("split by a nested tag") << u"<scr<script>x</script>ipt>alert(1)</script>"_s
                                           << u"<scr<script>xipt>alert(1)"_s;
    QTest::newRow("doubled less-than") << u"<<script>alert(1)</script>script>alert(2)</script>"_s
                                       << u"&lt;script>alert(2)"_s;
    QTest::newRow("inside SVG") << u"<svg><script>alert(1)</script><circle r=\"1\"/></svg>"_s
                                << u"<svg><circle r=\"1\"/></svg>"_s;
    QTest::newRow("SVG script by reference") << u"<svg><script xlink:href=\"data:,alert(1)\"/></svg>"_s << u"<svg>"_s;
    QTest::newRow("inside MathML") << u"<math><mi><script>alert(1)</script>x</mi></math>"_s
                                   << u"<math><mi>x</mi></math>"_s;
}

void TstEmailHTMLSanitizer::scripts() { checkRow(); }

void TstEmailHTMLSanitizer::eventHandlers_data()
{
    addColumns();
    QTest::newRow("onerror") << u"<img src=\"a.png\" onerror=\"alert(1)\">"_s << u"<img src=\"a.png\">"_s;
    QTest::newRow("onload unquoted") << u"<body onload=alert(1)>x</body>"_s << u"<body>x</body>"_s;
    QTest::newRow("after a slash") << u"<svg/onload=alert(1)>"_s << u"<svg/>"_s;
    QTest::newRow("upper case, spaced equals") << u"<img src=x ONERROR = 'alert(1)' alt=\"\">"_s << u"<img src=x alt=\"\">"_s;
    QTest::newRow("line breaks around equals") << u"<img src=x onerror\n=\nalert(1)>"_s << u"<img src=x>"_s;
    QTest::newRow("glued to the previous value") << u"<a href=\"y\"onclick=\"alert(1)\">x</a>"_s << u"<a href=\"y\">x</a>"_s;
    QTest::newRow("neighbours stay apart") << u"<a b=1 onclick=\"x\"/c=2>"_s << u"<a b=1 /c=2>"_s;
    QTest::newRow("several") << u"<div onmouseover=\"alert('x')\" onfocus=alert(1) tabindex=1 onblur>x</div>"_s
                             << u"<div tabindex=1>x</div>"_s;
    QTest::newRow("tab before the name") << u"<p\tonclick=\"alert(1)\">x</p>"_s << u"<p>x</p>"_s;
    QTest::newRow("value holding quotes of the other kind")
        << u"<p onclick=\"alert('a\\'b')\" id=x>y</p>"_s << u"<p id=x>y</p>"_s;
}

void TstEmailHTMLSanitizer::eventHandlers() { checkRow(); }

void TstEmailHTMLSanitizer::addresses_data()
{
    addColumns();
    QTest::newRow("hex reference in the scheme") << u"<a href=\"jav&#x61;script:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("decimal reference in the scheme") << u"<a href=\"jav&#97;script:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("references without semicolons")
        << u"<a href=\"&#106&#97&#118&#97&#115&#99&#114&#105&#112&#116&#58alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("leading zeros") << u"<a href=\"&#0000106avascript:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("tab in the scheme") << u"<a href=\"java\tscript:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("line break in the scheme") << u"<a href=\"java\nscript:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("named tab reference") << u"<a href=\"java&Tab;script:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("named colon reference") << u"<a href=\"javascript&colon;alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("control character before the scheme")
        << u"<a href=\"\u0001jav&#x61;script:alert(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("vbscript") << u"<a href=\"VBScript:msgbox(1)\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("data document link") << u"<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>"_s << u"<a>x</a>"_s;
    QTest::newRow("data document as image") << u"<img src=\"data:text/html,<script>alert(1)</script>\">"_s << u"<img>"_s;
    QTest::newRow("local file") << u"<img src=\"file:///etc/passwd\" alt=x>"_s << u"<img alt=x>"_s;
    QTest::newRow("attachment scheme from the message")
        << u"<a href=\"halvic-email-attachment://open?messageID=m&attachmentID=a\">Invoice</a>"_s << u"<a>Invoice</a>"_s;
    QTest::newRow("form action on a button") << u"<button formaction=\"jav&#x61;script:alert(1)\">x</button>"_s
                                             << u"<button>x</button>"_s;
    QTest::newRow("SVG link") << u"<svg><a xlink:href=\"jav&#x61;script:alert(1)\"><text>x</text></a></svg>"_s
                              << u"<svg><a><text>x</text></a></svg>"_s;
    QTest::newRow("SVG image may inline a picture")
        << u"<svg><image href=\"data:image/png;base64,AAAA\"/><use href=\"data:image/svg+xml,x\"/></svg>"_s
        << u"<svg><image href=\"data:image/png;base64,AAAA\"/><use /></svg>"_s;
    QTest::newRow("MathML link") << u"<math><mi href=\"java&#x09;script:alert(1)\">x</mi></math>"_s
                                 << u"<math><mi>x</mi></math>"_s;
    QTest::newRow("plain scheme in MathML becomes a fragment")
        << u"<math><maction actiontype=statusline xlink:href=\"javascript:alert(1)\">x</maction></math>"_s
        << u"<math><maction actiontype=statusline xlink:href=\"#alert(1)\">x</maction></math>"_s;
    QTest::newRow("image candidate list") << u"<img srcset=\"a.png 1x, jav&#x61;script:alert(1) 2x\">"_s << u"<img>"_s;
    QTest::newRow("stylesheet link") << u"<link rel=\"stylesheet\" href=\"jav&#x61;script:alert(1)\">"_s
                                     << u"<link rel=\"stylesheet\">"_s;
}

void TstEmailHTMLSanitizer::addresses() { checkRow(); }

void TstEmailHTMLSanitizer::styles_data()
{
    addColumns();
    QTest::newRow("expression") << u"<div style=\"width: expression(alert(1))\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("expression split by a comment") << u"<div style=\"width: expr/**/ession(alert(1))\">x</div>"_s
                                                   << u"<div>x</div>"_s;
    QTest::newRow("expression in escapes") << u"<div style=\"width: \\65 xpression(alert(1))\">x</div>"_s
                                           << u"<div>x</div>"_s;
    QTest::newRow("plain script url becomes a fragment")
        << u"<div style=\"background:url(javascript:alert(1))\">x</div>"_s
        << u"<div style=\"background:url(#alert(1))\">x</div>"_s;
    QTest::newRow("script url behind a reference") << u"<div style=\"background:url('jav&#x61;script:alert(1)')\">x</div>"_s
                                                   << u"<div>x</div>"_s;
    QTest::newRow("script url behind a CSS escape")
        << u"<div style=\"background:url(&quot;java\\73 cript:alert(1)&quot;)\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("data document url") << u"<div style=\"background:url(data:text/html;base64,AAAA)\">x</div>"_s
                                       << u"<div>x</div>"_s;
    QTest::newRow("inline image url stays") << u"<div style=\"background:url(data:image/png;base64,AAAA)\">x</div>"_s
                                            << u"<div style=\"background:url(data:image/png;base64,AAAA)\">x</div>"_s;
    QTest::newRow("behavior") << u"<div style=\"behavior: url(x.htc)\">x</div>"_s << u"<div>x</div>"_s;
    QTest::newRow("binding") << u"<div style=\"-moz-binding:url(https://x.example/x.xml#xss)\">x</div>"_s
                             << u"<div>x</div>"_s;
    QTest::newRow("style element with a script url")
        << u"<style>body{background:url(javascript:alert(1))}</style><p>x</p>"_s << u"<p>x</p>"_s;
    QTest::newRow("style element with an import") << u"<STYLE>@import 'https://evil.example/x.css';</STYLE>ok"_s << u"ok"_s;
    QTest::newRow("style element inside SVG") << u"<svg><style><img src=x onerror=alert(1)></style></svg>"_s
                                              << u"<svg></svg>"_s;
}

void TstEmailHTMLSanitizer::styles() { checkRow(); }

void TstEmailHTMLSanitizer::activeElements_data()
{
    addColumns();
    QTest::newRow("iframe") << u"<iframe src=\"https://evil.example\"></iframe>ok"_s << u"ok"_s;
    QTest::newRow("iframe document in an attribute")
        << u"<IFRAME srcdoc=\"<script>alert(1)</script>\">fallback</IFRAME>ok"_s << u"ok"_s;
    QTest::newRow("unterminated iframe") << u"ok<iframe src=x>rest"_s << u"ok"_s;
    QTest::newRow("object with parameters and embed")
        << u"<object data=\"x.swf\"><param name=a value=b><embed src=\"x.swf\">Fallback</object>"_s << u"Fallback"_s;
    QTest::newRow("embed") << u"<embed src=\"javascript:alert(1)\">ok"_s << u"ok"_s;
    QTest::newRow("applet") << u"<applet code=\"X.class\">Fallback</applet>"_s << u"Fallback"_s;
    QTest::newRow("form") << u"<form action=\"https://evil.example/login\" method=post><input name=pw type=password></form>"_s
                          << u"<input name=pw type=password>"_s;
    QTest::newRow("meta refresh") << u"<meta http-equiv=\"refresh\" content=\"0;url=https://evil.example\">ok"_s << u"ok"_s;
    QTest::newRow("base") << u"<base href=\"https://evil.example/\"><a href=\"x\">x</a>"_s << u"<a href=\"x\">x</a>"_s;
    QTest::newRow("frames") << u"<frameset cols=\"*\"><frame src=\"https://evil.example\"></frameset>"_s << u""_s;
    QTest::newRow("noscript tags go, content stays") << u"<noscript><p>Enable images</p></noscript>"_s
                                                     << u"<p>Enable images</p>"_s;
    QTest::newRow("noscript end tag hidden in a value")
        << u"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></p></noscript>"_s
        << u"<p title=\"</noscript><img src=x onerror=alert(1)>\"></p>"_s;
    QTest::newRow("SVG animation rewriting a link")
        << u"<svg><a><animate attributeName=\"href\" values=\"jav&#x61;script:alert(1)\"/><text>x</text></a></svg>"_s
        << u"<svg><a><text>x</text></a></svg>"_s;
    QTest::newRow("SVG set") << u"<svg><set attributeName=\"onmouseover\" to=\"alert(1)\"/></svg>"_s << u"<svg></svg>"_s;
    QTest::newRow("frame inside foreignObject")
        << u"<svg><foreignObject><iframe src=x></iframe><p>t</p></foreignObject></svg>"_s
        << u"<svg><foreignObject><p>t</p></foreignObject></svg>"_s;
    QTest::newRow("noembed and noframes") << u"<noembed><img src=x onerror=alert(1)></noembed><noframes>y</noframes>ok"_s
                                          << u"ok"_s;
}

void TstEmailHTMLSanitizer::activeElements() { checkRow(); }

void TstEmailHTMLSanitizer::commentsAndDeclarations_data()
{
    addColumns();
    QTest::newRow("comment hiding a script") << u"<!-- <script>alert(1)</script> -->ok"_s << u"ok"_s;
    QTest::newRow("conditional comment") << u"<!--[if gte mso 9]><xml><o:x/></xml><![endif]-->ok"_s << u"ok"_s;
    QTest::newRow("abruptly closed comment") << u"<!--><script>alert(1)</script>-->ok"_s << u"-->ok"_s;
    QTest::newRow("three-dash comment") << u"<!--->x-->"_s << u"x-->"_s;
    QTest::newRow("empty comment") << u"<!---->ok"_s << u"ok"_s;
    QTest::newRow("dashes inside a comment") << u"<!-- a -- b - --->ok"_s << u"ok"_s;
    QTest::newRow("bang-closed comment") << u"<!-- a --!><script>alert(1)</script>b"_s << u"b"_s;
    QTest::newRow("unterminated comment") << u"ok<!-- <script>alert(1)</script>"_s << u"ok"_s;
    QTest::newRow("CDATA outside SVG is a bogus comment") << u"<![CDATA[<script>alert(1)</script>]]>ok"_s
                                                          << u"alert(1)]]>ok"_s;
    QTest::newRow("CDATA in SVG hiding an image") << u"<svg><![CDATA[</svg><img src=x onerror=alert(1)>]]></svg>"_s
                                                  << u"<svg><img src=x>]]></svg>"_s;
    QTest::newRow("doctype") << u"<!DOCTYPE html><p>x</p>"_s << u"<p>x</p>"_s;
    QTest::newRow("processing instruction") << u"<?xml version=\"1.0\"?><p>x</p>"_s << u"<p>x</p>"_s;
}

void TstEmailHTMLSanitizer::commentsAndDeclarations() { checkRow(); }

void TstEmailHTMLSanitizer::malformedMarkup_data()
{
    addColumns();
    QTest::newRow("unclosed elements stay") << u"<div><b>bold"_s << u"<div><b>bold"_s;
    QTest::newRow("unquoted attributes") << u"<a href=https://example.com/x title=Hi>x</a>"_s
                                         << u"<a href=https://example.com/x title=Hi>x</a>"_s;
    QTest::newRow("tag cut off by the end") << u"ok<img src=\"x\" onerror=\"alert(1)"_s << u"ok"_s;
    QTest::newRow("unquoted tag cut off by the end") << u"ok<img src=x onerror=alert(1)//"_s << u"ok"_s;
    QTest::newRow("stray less-than") << u"1 < 2 and 3<4"_s << u"1 &lt; 2 and 3&lt;4"_s;
    QTest::newRow("less-than at the end") << u"a<"_s << u"a&lt;"_s;
    QTest::newRow("greater-than inside a quoted value") << u"<a title=\"x>y\" href=z>w</a>"_s
                                                        << u"<a title=\"x>y\" href=z>w</a>"_s;
    QTest::newRow("empty and bogus end tags") << u"</>a</ script>b"_s << u"ab"_s;
    QTest::newRow("quote characters as an attribute name") << u"<img \"\"\"><script>alert(1)</script>\">"_s
                                                           << u"<img \"\"\">\">"_s;
    QTest::newRow("script as an attribute name") << u"<a href=\"x\" <script>alert(1)</script>>"_s
                                                 << u"<a href=\"x\" <script>alert(1)>"_s;
    QTest::newRow("textarea keeps its text as text")
        << u"<textarea><img src=x onerror=alert(1)></textarea>"_s
        << u"<textarea>&lt;img src=x onerror=alert(1)></textarea>"_s;
    QTest::newRow("title inside SVG") << u"<svg><title><img src=x onerror=alert(1)></title></svg>"_s
                                      << u"<svg><title>&lt;img src=x onerror=alert(1)></title></svg>"_s;
    QTest::newRow("unterminated textarea is closed") << u"<textarea>abc"_s << u"<textarea>abc</textarea>"_s;
    QTest::newRow("xmp shows its text") << u"<xmp><script>alert(1)</script> & more</xmp>ok"_s
                                        << u"&lt;script&gt;alert(1)&lt;/script&gt; &amp; more"_s + u"ok"_s;
    QTest::newRow("plaintext to the end") << u"<plaintext><b>x"_s << u"&lt;b&gt;x"_s;
}

void TstEmailHTMLSanitizer::malformedMarkup() { checkRow(); }

void TstEmailHTMLSanitizer::keepsANewsletterWhole()
{
    // A realistic body: what a reader sees must survive, only the active parts go.
    const QString input = u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Deals</title>"
                          "<style>.btn{color:#fff}</style><script>track()</script></head>"
                          "<body style=\"margin:0\" onload=\"track()\"><!--[if mso]><table><![endif]-->"
                          "<table role=\"presentation\"><tr><td><img src=\"http://cdn.example.com/logo.png\" alt=\"Logo\">"
                          "<a class=\"btn\" href=\"https://shop.example.com/?utm=1\" onclick=\"track()\">Shop now</a>"
                          "</td></tr></table><img src=\"https://t.example.com/open.gif\" width=1 height=1></body></html>"_s;
    const QString expected = u"<html><head><title>Deals</title></head><body style=\"margin:0\">"
                             "<table role=\"presentation\"><tr><td><img src=\"https://cdn.example.com/logo.png\" alt=\"Logo\">"
                             "<a class=\"btn\" href=\"https://shop.example.com/?utm=1\">Shop now</a>"
                             "</td></tr></table><img src=\"https://t.example.com/open.gif\" width=1 height=1></body></html>"_s;
    QCOMPARE(sanitizedDisplayHTML(input), expected);
}

void TstEmailHTMLSanitizer::detectsTags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");

    QTest::newRow("paragraph") << u"<p>x</p>"_s << true;
    QTest::newRow("self-closed") << u"line<br/>"_s << true;
    QTest::newRow("end tag only") << u"x</DIV>"_s << true;
    QTest::newRow("attributes") << u"<a\thref='x'>"_s << true;
    QTest::newRow("prefixed name") << u"<o:p></o:p>"_s << true;
    QTest::newRow("comparison") << u"a < b > c"_s << false;
    QTest::newRow("digit after less-than") << u"1<2>3"_s << false;
    QTest::newRow("never closed") << u"<a href='x'"_s << false;
    QTest::newRow("slash inside the name") << u"<a/b>"_s << false;
    QTest::newRow("closing bracket far away") << u"<b x\n\ny z>"_s << true;
    QTest::newRow("plain text") << u"Lunch at noon?"_s << false;
    QTest::newRow("heart") << u"<3 you"_s << false;
}

void TstEmailHTMLSanitizer::detectsTags()
{
    QFETCH(QString, text);
    QFETCH(bool, found);
    QCOMPARE(containsHTMLTag(text), found);
}

QTEST_GUILESS_MAIN(TstEmailHTMLSanitizer)
#include "tst_EmailHTMLSanitizer.moc"
