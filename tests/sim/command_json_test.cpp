/*
 * Checks decodeCommand(), which turns one line of text into a command or nothing, and the readers
 * num(), rectOf() and colourOf(), which take a pointer to a JSON value, null for a missing key.
 * Most tests run tables of inputs, and the describe() overloads turn result and expectation into
 * text, so whole commands compare in one step. A broken line, or a stage command without a usable
 * picture, gives nothing at all, while a wrong type in an optional key only makes that key count
 * as missing. Nesting depth and the process locale have tests of their own.
 */
#include "host/command_json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace wrenmoor {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Commands and colours as text, so that tables compare every field at once and
// a failure shows what was read. NaN prints as nan and compares equal as text.
std::string describe(const std::optional<Colour>& c) {
  // A missing value prints as a dash alone, which no colour or number does.
  if (!c) return "-";
  std::ostringstream out;
  // 17 significant digits tell any two different doubles apart, so equal text means equal numbers,
  // and -0 still differs from 0.
  out.precision(17);
  out << "(" << c->red << "," << c->green << "," << c->blue << "," << c->alpha << ")";
  return out.str();
}

std::string describe(const std::optional<double>& v) {
  if (!v) return "-";
  std::ostringstream out;
  out.precision(17);
  out << *v;
  return out.str();
}

// A visitor for std::visit, which needs an overload for each kind of command: a new kind does not
// compile until it has one here. A new field does compile, but goes uncompared until its text is
// added.
struct Describe {
  std::string operator()(const StageCommand& c) const {
    std::string text = "stage pic=(" + describe(c.pic.x) + "," + describe(c.pic.y) + "," + describe(c.pic.width) + "," +
                       describe(c.pic.height) + ") exclude=";
    // Keeps a missing list, shown as a dash, apart from an empty one, shown as {}.
    if (!c.exclude) return text + "-";
    text += "{";
    // A set runs in ascending order, so the text does not depend on the order in the command.
    for (WindowId id : *c.exclude) text += std::to_string(raw(id)) + ";";
    return text + "}";
  }
  std::string operator()(const PointerCommand& c) const {
    return "pointer on=" + std::to_string(c.on) + " x=" + describe(c.x) + " y=" + describe(c.y) +
           " size=" + describe(c.size) + " fill=" + describe(c.fill) + " outline=" + describe(c.outline);
  }
  std::string operator()(const ThroughCommand& c) const { return "through on=" + std::to_string(c.on); }
  std::string operator()(const LeaveCommand& c) const { return "leave now=" + std::to_string(c.now); }
  std::string operator()(const ShotCommand& c) const { return "shot path='" + c.path + "' what='" + c.what + "'"; }
};

std::string describe(const std::optional<Command>& command) {
  return command ? std::visit(Describe{}, *command) : "nothing";
}

std::set<WindowId> windows(std::initializer_list<std::uint32_t> ids) {
  std::set<WindowId> set;
  for (auto id : ids) set.insert(WindowId{id});
  return set;
}

TEST(DecodeCommand, DropsMalformedLines) {
  // Strings, some with the s suffix, and not character pointers, because some lines hold a NUL
  // that must reach the decoder as part of the line.
  const std::string lines[] = {
      "",
      "{",
      "not json",
      "{\"t\":\"leave\",}",
      "[]",
      "[{\"t\":\"leave\"}]",
      "5",
      "\"leave\"",
      "null",
      "{}",
      "{\"now\":true}",
      "{\"t\":5}",
      "{\"t\":null}",
      "{\"t\":true}",
      "{\"t\":[\"leave\"]}",
      "{\"t\":{\"leave\":1}}",
      "{\"t\":\"Leave\"}",
      "{\"t\":\"LEAVE\"}",
      "{\"t\":\"leave \"}",
      "{\"t\":\"go\"}",
      "{\"T\":\"leave\"}",
      "{\"t\":\"leave\"} x",
      "{\"t\":\"leave\"}{\"t\":\"leave\"}",
      "{\"t\":\"leave\"} // note",
      // Invalid UTF-8: a stray byte, an overlong slash, an encoded surrogate, a cut sequence.
      "{\"t\":\"leave\",\"x\":\"\xff\"}",
      "{\"t\":\"leave\",\"x\":\"\xc0\xaf\"}",
      "{\"t\":\"leave\",\"x\":\"\xed\xa0\x80\"}",
      "{\"t\":\"leave\",\"x\":\"\xe2\x82\"}",
      "{\"t\":\"leave\xff\"}",
      // The parser would stop at the NUL and read the command before it.
      "{\"t\":\"leave\"}\0garbage"s,
      "\0{\"t\":\"leave\"}"s,
      "{\"t\":\"le\0ave\"}"s,
      // A number beyond double range fails the whole line.
      "{\"t\":\"leave\",\"n\":1e400}",
      "{\"t\":\"leave\",\"n\":" + std::string(400, '9') + "}",
      // A "stage" without a usable "pic" is nothing at all.
      "{\"t\":\"stage\"}",
      "{\"t\":\"stage\",\"pic\":null,\"exclude\":[5]}",
      "{\"t\":\"stage\",\"pic\":\"0,0,10,10\",\"exclude\":[5]}",
      "{\"t\":\"stage\",\"pic\":[0,0,10,10]}",
      "{\"t\":\"stage\",\"pic\":{\"x\":0,\"y\":0,\"width\":1,\"height\":10},\"exclude\":[5]}",
      "{\"t\":\"stage\",\"pic\":{\"x\":[0],\"y\":0,\"width\":10,\"height\":10}}",
  };
  for (const auto& line : lines) EXPECT_EQ(describe(decodeCommand(line)), "nothing") << line;
}

TEST(DecodeCommand, ReadsEachKeyByItsType) {
  // A picture that is valid by itself, so that the stage cases below differ in "exclude" only.
  const std::string wholePic = "\"pic\":{\"x\":-20,\"y\":0.5,\"width\":640,\"height\":480}";
  const auto red = Colour{1, 0, 0, 1};
  const auto halfBlue = Colour{0, 0, 1, 0.5};
  const PointerCommand fullPointer{true, 10, 20.5, 2, red, halfBlue};
  struct Case {
    std::string line;
    Command expected;
  };
  // A value of the wrong type leaves the field at its default, and the defaults differ: "on":0
  // leaves a through command on, while "now":1 leaves a leave command with now false. A number
  // takes a boolean, so "y":true reads as 1, but "size":null stays missing.
  const Case cases[] = {
      // Framing: white space, a CR, a byte-order mark and further keys do not matter.
      {"{\"t\":\"leave\"}", LeaveCommand{false}},
      {" {\"t\" : \"leave\", \"now\" : true}\r", LeaveCommand{true}},
      {"\xEF\xBB\xBF{\"t\":\"leave\",\"now\":true}", LeaveCommand{true}},
      {"{\"t\":\"leave\",\"now\":true,\"extra\":[1,{\"a\":null}],\"T\":\"shot\"}", LeaveCommand{true}},
      // A boolean is only true or false, never a number or text.
      {"{\"t\":\"leave\",\"now\":1}", LeaveCommand{false}},
      {"{\"t\":\"leave\",\"now\":\"true\"}", LeaveCommand{false}},
      {"{\"t\":\"through\"}", ThroughCommand{true}},
      {"{\"t\":\"through\",\"on\":false}", ThroughCommand{false}},
      {"{\"t\":\"through\",\"on\":0}", ThroughCommand{true}},
      {"{\"t\":\"through\",\"on\":null}", ThroughCommand{true}},
      // "pointer": everything optional; a number reads from a boolean, not from text.
      {"{\"t\":\"pointer\"}", PointerCommand{}},
      {"{\"t\":\"pointer\",\"on\":true,\"x\":10,\"y\":20.5,\"size\":2,\"fill\":\"rgba(255,0,0,1)\","
       "\"outline\":\"rgba(0,0,255,0.5)\"}",
       fullPointer},
      {"{\"t\":\"pointer\",\"on\":1,\"x\":\"10\",\"y\":true,\"size\":null,\"fill\":\"red\",\"outline\":5}",
       PointerCommand{false, std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt}},
      {"{\"t\":\"pointer\",\"on\":\"true\",\"x\":18446744073709551615,\"y\":-9223372036854775808,\"size\":1e308}",
       PointerCommand{false, 18446744073709551615.0, -9223372036854775808.0, 1e308, std::nullopt, std::nullopt}},
      {"{\"t\":\"pointer\",\"x\":100000000000000000000000000000,\"y\":{},\"size\":[]}",
       PointerCommand{false, 1e29, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      // "shot": text only, with its defaults.
      {"{\"t\":\"shot\"}", ShotCommand{"", "frame"}},
      {"{\"t\":\"shot\",\"path\":\"/tmp/a b.png\",\"what\":\"layers\"}", ShotCommand{"/tmp/a b.png", "layers"}},
      {"{\"t\":\"shot\",\"path\":5,\"what\":false}", ShotCommand{"", "frame"}},
      {"{\"t\":\"shot\",\"path\":\"/tmp/\\u00e9\\n.png\",\"what\":\"\"}", ShotCommand{"/tmp/\xC3\xA9\n.png", ""}},
      // A repeated key: the last one counts, whatever the types.
      {"{\"t\":\"shot\",\"path\":[[\"/a\"]],\"path\":\"/b\"}", ShotCommand{"/b", "frame"}},
      {"{\"t\":\"shot\",\"path\":\"/b\",\"path\":[[\"/a\"]]}", ShotCommand{"", "frame"}},
      // "stage": "exclude" is read only when it is a list.
      {"{\"t\":\"stage\"," + wholePic + "}", StageCommand{{-20, 0.5, 640, 480}, std::nullopt}},
      {"{\"t\":\"stage\"," + wholePic + ",\"exclude\":[]}", StageCommand{{-20, 0.5, 640, 480}, windows({})}},
      {"{\"t\":\"stage\"," + wholePic + ",\"exclude\":\"5\"}", StageCommand{{-20, 0.5, 640, 480}, std::nullopt}},
      {"{\"t\":\"stage\"," + wholePic + ",\"exclude\":{\"a\":5}}", StageCommand{{-20, 0.5, 640, 480}, std::nullopt}},
      {"{\"t\":\"stage\"," + wholePic + ",\"exclude\":null}", StageCommand{{-20, 0.5, 640, 480}, std::nullopt}},
      {"{\"t\":\"stage\"," + wholePic + ",\"exclude\":[\"a\",null,[5],{},0]}",
       StageCommand{{-20, 0.5, 640, 480}, windows({})}},
      // An entry reads like any number: true is window 1; repeats collapse.
      {"{\"t\":\"stage\"," + wholePic + ",\"exclude\":[true,false,2,2,2.0,1e300]}",
       StageCommand{{-20, 0.5, 640, 480}, windows({1, 2})}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(decodeCommand(c.line)), describe(std::optional<Command>(c.expected))) << c.line;
}

TEST(DecodeCommand, ExcludeKeepsWholeWindowNumbersInRange) {
  const auto command = decodeCommand(
      "{\"t\":\"stage\",\"pic\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10},"
      "\"exclude\":[5,\"6\",7.9,0,-3,4294967295,4294967294.5]}");
  // Stops here on a wrong result, since std::get would throw and an empty optional must not be
  // dereferenced.
  ASSERT_TRUE(command && std::holds_alternative<StageCommand>(*command));
  EXPECT_EQ(std::get<StageCommand>(*command).exclude, windows({5, 7, 4294967294}));
}

// Hostile lines must come back quickly with nothing or a command: neither the
// parser nor the destruction of what it built may recurse per level, and a deep
// value must never be copied. Run under AddressSanitizer these would show a
// stack overflow.
TEST(DecodeCommand, SurvivesDeepNesting) {
  // Half a million levels: at only 100 bytes a level, recursion would need 50 MB of stack.
  const std::size_t deep = 500000;
  auto nestedArrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  std::string nestedObjects;
  // Left open here, so it is malformed on its own; closed adds the innermost value and the braces.
  for (std::size_t i = 0; i < deep; ++i) nestedObjects += "{\"a\":";
  const std::string closed = nestedObjects + "1" + std::string(deep, '}');

  EXPECT_EQ(describe(decodeCommand(std::string(1048575, '['))), "nothing");
  EXPECT_EQ(describe(decodeCommand(nestedObjects)), "nothing");
  // Well-formed, but an object without "t", so it is no command.
  EXPECT_EQ(describe(decodeCommand(closed)), "nothing");
  // A deep value under a key that no command reads must not cost the command.
  EXPECT_EQ(describe(decodeCommand("{\"t\":\"leave\",\"now\":true,\"deep\":" + nestedArrays(deep) + "}")),
            describe(LeaveCommand{true}));
  EXPECT_EQ(describe(decodeCommand("{\"t\":\"leave\",\"now\":true,\"deep\":" + closed + "}")),
            describe(LeaveCommand{true}));
  // Deep values inside the keys that are read.
  EXPECT_EQ(describe(decodeCommand("{\"t\":\"stage\",\"pic\":{\"x\":0,\"y\":0,\"width\":2,\"height\":2,\"deep\":" +
                                   closed + "},\"exclude\":[1," + nestedArrays(deep) + "]}")),
            describe(StageCommand{{0, 0, 2, 2}, windows({1})}));
  // A list is no number and an object no colour, so both fields read as missing, however deep they
  // go.
  EXPECT_EQ(describe(decodeCommand("{\"t\":\"pointer\",\"on\":true,\"x\":" + nestedArrays(deep) +
                                   ",\"fill\":" + closed + "}")),
            describe(PointerCommand{true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ValueReaders, Num) {
  struct Case {
    const char* name;
    // Empty stands for a missing key and is handed over as a null pointer.
    std::optional<json> value;
    std::optional<double> expected;
  };
  // NaN and the infinity are built directly, since JSON text has no form for them.
  const Case cases[] = {
      {"fraction", json(2.5), 2.5},
      {"negative integer", json(-3), -3.0},
      {"huge unsigned", json::parse("18446744073709551615"), 18446744073709551615.0},
      {"true", json(true), 1.0},
      {"false", json(false), 0.0},
      {"number as text", json("5"), std::nullopt},
      {"list", json::array({5}), std::nullopt},
      {"object", json::object(), std::nullopt},
      {"null", json(nullptr), std::nullopt},
      {"missing", std::nullopt, std::nullopt},
      {"NaN", json(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {"infinity", json(-std::numeric_limits<double>::infinity()), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(num(c.value ? &*c.value : nullptr)), describe(c.expected)) << c.name;
}

TEST(ValueReaders, RectOf) {
  struct Case {
    const char* text;
    std::optional<Rect> expected;
  };
  // Width and height must be greater than 1, so 1.0001 passes while 1 and true, which reads as 1,
  // fail. The far edges must be finite as well: 1e308 + 1e308 exceeds the largest double, about
  // 1.8e308, and is refused, whereas -1.7e308 + 1.7e308 is 0 and passes. Key order and further
  // keys do not matter.
  const Case cases[] = {
      {R"({"x":1,"y":2,"width":3,"height":4})", Rect{1, 2, 3, 4}},
      {R"({"height":4,"width":3,"y":2,"x":1,"z":9})", Rect{1, 2, 3, 4}},
      {R"({"x":-20,"y":-0.5,"width":1.0001,"height":1.0001})", Rect{-20, -0.5, 1.0001, 1.0001}},
      {R"({"x":true,"y":false,"width":2,"height":2})", Rect{1, 0, 2, 2}},
      {R"({"x":1,"y":2,"width":1,"height":4})", std::nullopt},
      {R"({"x":1,"y":2,"width":3,"height":1})", std::nullopt},
      {R"({"x":1,"y":2,"width":-5,"height":4})", std::nullopt},
      {R"({"x":1,"width":3,"height":4})", std::nullopt},
      {R"({"x":1,"y":"2","width":3,"height":4})", std::nullopt},
      {R"({"x":1,"y":null,"width":3,"height":4})", std::nullopt},
      {R"({"x":1,"y":2,"width":3,"height":true})", std::nullopt},
      {R"({"x":0,"y":1e308,"width":600,"height":1e308})", std::nullopt},
      {R"({"x":1.7e308,"y":0,"width":1.7e308,"height":4})", std::nullopt},
      {R"({"x":-1.7e308,"y":-1e308,"width":1.7e308,"height":1e308})", Rect{-1.7e308, -1e308, 1.7e308, 1e308}},
      {R"([1,2,3,4])", std::nullopt},
      {R"("1,2,3,4")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  auto text = [](const std::optional<Rect>& r) {
    return r ? describe(r->x) + "," + describe(r->y) + "," + describe(r->width) + "," + describe(r->height) : "-";
  };
  for (const auto& c : cases) {
    const json value = json::parse(c.text);
    EXPECT_EQ(text(rectOf(&value)), text(c.expected)) << c.text;
  }
  EXPECT_EQ(rectOf(nullptr), std::nullopt);
}

struct ColourCase {
  // A std::string, because one case holds a NUL.
  std::string text;
  std::optional<Colour> expected;
};

void expectColours(const std::vector<ColourCase>& cases) {
  for (const auto& c : cases) {
    // Makes a JSON string of the text without parsing it, so tabs, line breaks and NULs arrive
    // unescaped and as they are.
    const json value = c.text;
    EXPECT_EQ(describe(colourOf(&value)), describe(c.expected)) << c.text;
  }
}

TEST(ValueReaders, ColourOf) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Colour red{1, 0, 0, 1};
  // The three colours are divided by 255 and alpha is taken as it is, with no limit on either: 300
  // gives 300 / 255, about 1.18, and an alpha of 2 stays 2. Empty pieces between commas are
  // skipped, so "255,,0,0,1" still has four numbers, but a piece of white space alone is refused.
  // The number of pieces left must be exactly four.
  expectColours({
      {"rgba(255, 0, 0, 0.5)", Colour{1, 0, 0, 0.5}},
      {"rgba( 255 , 0 , 0 , 1 )", red},
      {"rgba(255,,0,0,1)", red},
      {"rgba(,255,0,0,1,)", red},
      {"rgba(1e2,0,0,1)", Colour{100.0 / 255, 0, 0, 1}},
      {"rgba(300,0,0,2)", Colour{300.0 / 255, 0, 0, 2}},
      {"rgba(-51,+51,.5e1,-0)", Colour{-0.2, 0.2, 5.0 / 255, -0.0}},
      // strtod's other forms.
      {"rgba(0xff,0X1p3,0x.8p1,1)", Colour{1, 8.0 / 255, 1.0 / 255, 1}},
      {"rgba(inf,-INFINITY,0,1)", Colour{inf, -inf, 0, 1}},
      {"rgba(nan,NAN(123),0,1)", Colour{nan, nan, 0, 1}},
      // Tabs and Unicode space separators around a number, in any mix.
      {"rgba(\t255\t,0,0,1)", red},
      {"rgba(\u00A0255\u00A0,\u16800\u1680,\u20000\u200A,\u202F1\u205F)", red},
      {"rgba(\u3000\u2001 \t255\u2005\u3000,0,0,1)", red},
      // Not white space here: line breaks, other blanks, anything inside a number.
      {"rgba(\n255,0,0,1)", std::nullopt},
      {"rgba(255\n,0,0,1)", std::nullopt},
      {"rgba(255,0,0,1\r)", std::nullopt},
      {"rgba( \v255,0,0,1)", std::nullopt},
      {"rgba(\f255,0,0,1)", std::nullopt},
      {"rgba(\u200B255,0,0,1)", std::nullopt},
      {"rgba(\u0085255,0,0,1)", std::nullopt},
      {"rgba(\u2028255,0,0,1)", std::nullopt},
      {"rgba(25 5,0,0,1)", std::nullopt},
      {"rgba(25\u00A05,0,0,1)", std::nullopt},
      {"rgba(255,0,0, ,1)", std::nullopt},
      // Wrong count, frame or number.
      {"rgba(255,0,0)", std::nullopt},
      {"rgba(255,0,0,1,1)", std::nullopt},
      {"rgba()", std::nullopt},
      {"rgba(", std::nullopt},
      {"rgba)", std::nullopt},
      {"rgb(255,0,0,1)", std::nullopt},
      {"RGBA(255,0,0,1)", std::nullopt},
      {" rgba(255,0,0,1)", std::nullopt},
      {"rgba(255,0,0,1) ", std::nullopt},
      {"rgba(255,0,0,1))", std::nullopt},
      {"rgba (255,0,0,1)", std::nullopt},
      {"rgba(red,0,0,1)", std::nullopt},
      {"rgba(255,0,0,50%)", std::nullopt},
      {"rgba(255,0,0,1.5.5)", std::nullopt},
      {"rgba(255,0,0,1\0)"s, std::nullopt},
      {"", std::nullopt},
  });
  for (const json& other : {json(255), json::object(), json::array({255, 0, 0, 1}), json(nullptr)})
    EXPECT_EQ(colourOf(&other), std::nullopt);
  EXPECT_EQ(colourOf(nullptr), std::nullopt);
}

// Numbers are read with a point whatever locale the process runs in.
TEST(ValueReaders, IgnoreTheProcessLocale) {
  // Copied into a string at once, since the buffer that setlocale() returns may be overwritten by
  // its next call.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const char* commaLocale = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8", "nl_NL.UTF-8"}) {
    // setlocale() returns null for a locale that is not installed and then changes nothing. The
    // decimal point is checked as well, so that the name alone does not decide.
    if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point == std::string(",")) {
      commaLocale = name;
      break;
    }
  }
  if (!commaLocale) {
    // A locale that was set but has no decimal comma may still be in force here.
    std::setlocale(LC_ALL, before.c_str());
    GTEST_SKIP() << "no locale with a decimal comma is installed (localedef -i de_DE -f UTF-8 de_DE.UTF-8 makes one)";
  }
  SCOPED_TRACE(commaLocale);
  // In a comma locale strtod() would stop 127.5 at the point. The second text has five numbers and
  // is refused; read with decimal commas it would pass as 127.5, 0, 0, 1.
  expectColours({
      {"rgba(127.5,0,0,0.5)", Colour{127.5 / 255, 0, 0, 0.5}},
      {"rgba(127,5,0,0,1)", std::nullopt},
  });
  EXPECT_EQ(describe(decodeCommand("{\"t\":\"pointer\",\"x\":1.5,\"y\":2e-1}")),
            describe(PointerCommand{false, 1.5, 0.2, std::nullopt, std::nullopt, std::nullopt}));
  // The locale belongs to the whole process, so later tests would inherit it. The checks above are
  // EXPECTs, which go on after a failure; a failing ASSERT in their place would return before this
  // line.
  std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
}  // namespace wrenmoor
