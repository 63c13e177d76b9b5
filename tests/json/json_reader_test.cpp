// The JSON reader against what it must read (a compositor's answers, with
// any text in titles) and what it must refuse.

#include <string>

#include <gtest/gtest.h>

#include "host/json/json_reader.h"

namespace vrisk::host::json {
namespace {

TEST(Json, ReadsNestedValuesOfEveryKind) {
    // The repeated name "a" holds the array first and 9 later; -2.5e2 traces as -2.5 times 100,
    // giving -250.
    const auto v = Parse(R"( {"a": [1, -2.5e2, true, false, null, "x"], "o": {"k": {}}, "e": [], "a": 9} )");
    ASSERT_TRUE(v);
    const Value* a = v->Member("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->Items().size(), 6u) << "a repeated name: the first counts";
    EXPECT_EQ(a->Items()[0].AsNumber(), 1);
    EXPECT_EQ(a->Items()[1].AsNumber(), -250);
    EXPECT_TRUE(a->Items()[2].AsBool());
    EXPECT_EQ(a->Items()[3].kind(), Value::Kind::Bool);
    EXPECT_FALSE(a->Items()[3].AsBool());
    EXPECT_EQ(a->Items()[4].kind(), Value::Kind::Null);
    EXPECT_EQ(a->Items()[5].AsString(), "x");
    ASSERT_NE(v->Member("o"), nullptr);
    // An empty object still yields a Value of kind Object, not a null pointer.
    EXPECT_EQ(v->Member("o")->Member("k")->kind(), Value::Kind::Object);
    EXPECT_TRUE(v->Member("e")->Items().empty());
    EXPECT_EQ(v->Member("missing"), nullptr);
    EXPECT_TRUE(v->Items().empty()) << "an object has no items";
    EXPECT_EQ(a->Member("a"), nullptr) << "an array has no members";
}

TEST(Json, StringsComeOutAsUtf8) {
    struct Case {
        const char* json;
        std::string text;
    };
    for (const Case& c : {Case{R"("plain")", "plain"}, Case{R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
                          Case{R"("caf\u00e9 \u20AC")", "café €"}, Case{R"("\ud83d\ude00")", "😀"},
                          Case{"\"日本 raw UTF-8 😀\"", "日本 raw UTF-8 😀"}}) {
        const auto v = Parse(c.json);
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(v->AsString(), c.text) << c.json;
    }
}

TEST(Json, MalformedTextGivesNoValue) {
    for (const char* text : {"", " ", "{", "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{a:1}", "01", "1.", "-",
                             "1e", "tru", "nul", "\"open", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\ude00\"",
                             "\"\x01\"", "{} x", "[]]"}) {
        EXPECT_FALSE(Parse(text)) << text;
    }
}

TEST(Json, NestingDeeperThanAnyAnswerIsRefused) {
    // 10000 levels are refused while 100 pass, so the depth limit lies between them, and going
    // past it is reported as no value.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    EXPECT_FALSE(Parse(deep));
    const std::string shallow = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(Parse(shallow));
}

}  // namespace
}  // namespace vrisk::host::json
