/*
 * Checks page::ParseHtml, IsJavaScriptType, ResolveScriptUrl and FileUrlToPath against small
 * inputs.
 */
#include <string>

#include <gtest/gtest.h>

#include "libcef/renderer/page/html_document.h"

namespace {

TEST(HtmlDocument, FindsScriptsTitleAndOnloadInOrder) {
  const std::string html =
      "<!DOCTYPE html>\n"
      "<html><head><TITLE> My &amp;\n Page </TITLE>\n"
      "<!-- <script>commented()</script> -->\n"
      "<script src=\"js/a.js\"></script>\n"
      "<script type='text/template'><div>x</div></script>\n"
      "<SCRIPT>\n"
      "  var s = '<script>';\n"
      "</SCRIPT >\n"
      "<script src=lib/b.js type=\"text/javascript\">ignored()</script>\n"
      "</head><body class=\"x\" onload=\"start(&quot;now&quot;)\">\n"
      "<script>tail()</script></body></html>\n";
  // The commented-out script is not counted, and neither is the '<script>' inside a string, so
  // five scripts remain.
  page::HtmlDocument doc = page::ParseHtml(html);
  // Entities are decoded and the surrounding and inner whitespace is trimmed and collapsed: " My
  // &amp;\n Page " becomes "My & Page".
  EXPECT_EQ("My & Page", doc.title);
  ASSERT_TRUE(doc.body_onload);
  EXPECT_EQ("start(\"now\")", *doc.body_onload);
  ASSERT_EQ(5u, doc.scripts.size());
  EXPECT_EQ("js/a.js", *doc.scripts[0].src);
  EXPECT_EQ("text/template", doc.scripts[1].type);
  EXPECT_FALSE(doc.scripts[2].src);
  EXPECT_EQ("\n  var s = '<script>';\n", doc.scripts[2].code);
  EXPECT_EQ(7, doc.scripts[2].line);
  // An unquoted src value is accepted.
  EXPECT_EQ("lib/b.js", *doc.scripts[3].src);
  EXPECT_EQ("tail()", doc.scripts[4].code);
  EXPECT_EQ(12, doc.scripts[4].line);
}

TEST(HtmlDocument, JavaScriptTypes) {
  // The type is trimmed and compared case-insensitively, and an empty type counts as JavaScript.
  for (const char* type : {"", "text/javascript", " Text/JavaScript ", "application/javascript",
                           "application/x-javascript", "text/ecmascript"})
    EXPECT_TRUE(page::IsJavaScriptType(type)) << type;
  // A type with parameters such as a charset is rejected.
  for (const char* type : {"module", "text/template", "text/plain", "application/json",
                           "text/javascript; charset=utf-8"})
    EXPECT_FALSE(page::IsJavaScriptType(type)) << type;
}

TEST(HtmlDocument, ResolvesScriptSourcesAgainstThePage) {
  const std::string page = "file:///app/Resources/html/index.html?x=1#top";
  struct Case {
    const char* src;
    const char* url;
  } cases[] = {
      {"js/app.js", "file:///app/Resources/html/js/app.js"},
      {"./js/../js/app.js?v=2#f", "file:///app/Resources/html/js/app.js"},
      {"../lib/x.js", "file:///app/Resources/lib/x.js"},
      {"/abs/y.js", "file:///abs/y.js"},
      {"my%20file.js", "file:///app/Resources/html/my%20file.js"},
      {"file:///other/z.js", "file:///other/z.js"},
      {"file://localhost/other/z.js", "file:///other/z.js"},
      {"http://example.com/x.js", ""},
      {"https://example.com/x.js", ""},
      {"file://remote/x.js", ""},
      {"", ""},
  };
  // The page's query and fragment are dropped and dot segments are resolved. Only file URLs are
  // kept, with localhost as the only accepted host; anything else, including an empty src,
  // resolves to "".
  for (const auto& c : cases) EXPECT_EQ(c.url, page::ResolveScriptUrl(page, c.src)) << c.src;
  EXPECT_EQ("", page::ResolveScriptUrl("http://example.com/index.html", "a.js"));
  // Percent escapes are decoded in the path, whereas ResolveScriptUrl keeps them encoded.
  EXPECT_EQ("/app/my file.js", page::FileUrlToPath("file:///app/my%20file.js"));
  EXPECT_EQ("", page::FileUrlToPath("http://x/y"));
}

}  // namespace
