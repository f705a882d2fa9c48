// The text type against std::u16string as the model: every operation, at lengths on both sides
// of the size held in the object itself, with texts taken from the string being changed and
// from copies that share its room; copies on two threads.
#include "mnemonics.h"
#include "text.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace {

std::u16string Units(std::mt19937& rng, std::size_t n) {
    std::u16string s(n, u'\0');
    for (auto& c : s)
        c = static_cast<char16_t>(std::uniform_int_distribution<int>(1, 0xFFFF)(rng));
    return s;
}

std::u16string Number(int v) {
    const std::string digits = std::to_string(v);
    return {digits.begin(), digits.end()};
}

void ExpectSame(const CString& s, const std::u16string& model, int step) {
    ASSERT_EQ(s.GetLength(), static_cast<int>(model.size())) << "step " << step;
    ASSERT_EQ(s.View(), model) << "step " << step;
    ASSERT_EQ(s.GetString()[model.size()], u'\0') << "step " << step;
    ASSERT_EQ(s.IsEmpty(), model.empty()) << "step " << step;
}

} // namespace

// A few texts copied among each other, so that a heap room is mostly held by more than one:
// whichever of them changes, the others must keep their units.
TEST(Text, RandomOperationsMatchTheModel) {
    std::mt19937 rng(20261222);
    auto length = [&] {
        // Mostly around the inline size, sometimes far beyond it.
        const int k = std::uniform_int_distribution<int>(0, 9)(rng);
        return k < 8 ? std::uniform_int_distribution<std::size_t>(0, 2 * CString::kInline)(rng)
                     : std::uniform_int_distribution<std::size_t>(0, 600)(rng);
    };
    constexpr int kTexts = 3;
    CString texts[kTexts];
    std::u16string models[kTexts];
    for (int step = 0; step < 200000; ++step) {
        const int n = static_cast<int>(length()) - 5; // a few negative counts too
        const int i = std::uniform_int_distribution<int>(0, kTexts - 1)(rng);
        const int j = std::uniform_int_distribution<int>(0, kTexts - 1)(rng);
        CString& s = texts[i];
        std::u16string& model = models[i];
        switch (std::uniform_int_distribution<int>(0, 17)(rng)) {
        case 0: {
            const std::u16string t = Units(rng, length());
            s = CString(std::u16string_view(t));
            model = t;
            break;
        }
        case 1: {
            const std::u16string t = Units(rng, length());
            s += CString(std::u16string_view(t));
            model += t;
            break;
        }
        case 2: // appending itself
            s += s;
            model += std::u16string(model);
            break;
        case 3: { // joined in front
            const std::u16string t = Units(rng, length());
            s = CString(std::u16string_view(t)) + s;
            model.insert(0, t);
            break;
        }
        case 4: // a piece of itself joined in front
            s = s.Left(7) + s;
            model.insert(0, model.substr(0, 7));
            break;
        case 5:
            s = s.Left(n);
            model = n <= 0 ? std::u16string() : model.substr(0, static_cast<std::size_t>(n));
            break;
        case 6:
            s = std::move(s).Left(n);
            model = n <= 0 ? std::u16string() : model.substr(0, static_cast<std::size_t>(n));
            break;
        case 7: { // the handler's chain: a + b + c on temporaries
            const CString a(std::u16string_view(Units(rng, length())));
            const std::u16string am(a.View());
            s = a + u"\r\n" + s;
            model = am + u"\r\n" + model;
            break;
        }
        case 8: { // copy and move, keeping what was there
            CString copy(s);
            CString moved(std::move(copy));
            EXPECT_TRUE(copy.IsEmpty());
            s = moved;
            break;
        }
        case 9: { // the buffer written directly, copied to another text while handed out
            const std::size_t room = length();
            char16_t* p = s.GetBufferSetLength(static_cast<int>(room));
            if (j != i) {
                texts[j] = s;
                models[j] = model.substr(0, std::min(room, model.size()));
            }
            const std::u16string t = Units(rng, room);
            std::copy(t.begin(), t.end(), p);
            const std::size_t used =
                room ? std::uniform_int_distribution<std::size_t>(0, room)(rng) : 0;
            s.ReleaseBuffer(static_cast<int>(used));
            model = t.substr(0, used);
            break;
        }
        case 10: // assigning a piece of itself
            s = CString(s.View().substr(model.size() / 3));
            model = model.substr(model.size() / 3);
            break;
        case 11:
            s.Empty();
            model.clear();
            break;
        case 12:
            s += static_cast<char16_t>(u'a' + step % 26);
            model += static_cast<char16_t>(u'a' + step % 26);
            break;
        case 13: { // self-assignment through a reference
            CString& same = s;
            s = same;
            break;
        }
        case 14: // a copy of another text, or of itself
            s = texts[j];
            model = std::u16string(models[j]);
            break;
        case 15: // a copy made, then the copy kept
            s = CString(texts[j]);
            model = std::u16string(models[j]);
            break;
        case 16: // formatted over, from a text that may be itself
            s.Format(u"%d/%s", step, texts[j].GetString());
            model = Number(step) + u"/" + models[j];
            break;
        case 17: // a later piece of itself as a view: moved within its own room when it may
            s = s.View().substr(model.size() / 3);
            model = model.substr(model.size() / 3);
            break;
        }
        for (int k = 0; k < kTexts; ++k) {
            ExpectSame(texts[k], models[k], step);
            if (models[k].size() > 4000) {
                texts[k].Truncate(100);
                models[k].resize(100);
            }
        }
    }
}

// Copies of long texts made on one thread, handed to another, and then changed, read and
// dropped on both at once: the holds on a room are counted atomically, and a text changes a
// room in place only once the other thread is done with it (ThreadSanitizer checks the order).
TEST(Text, CopiesOnTwoThreadsChangeApart) {
    constexpr int kRounds = 20000;
    auto original = [](int round) {
        std::u16string t(100 + round % 200, u'a');
        t[round % t.size()] = static_cast<char16_t>(u'A' + round % 26);
        return t;
    };
    std::mutex m;
    std::condition_variable cv;
    std::deque<CString> handed;
    bool done = false;
    std::thread other([&] {
        int checked = 0;
        for (int round = 0;; ++round) {
            CString t;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return done || !handed.empty(); });
                if (handed.empty())
                    break;
                t = std::move(handed.front());
                handed.pop_front();
            }
            if (t.View() != original(round))
                break;
            // Changed here while the first thread still holds the room, or once it let go.
            if (round % 2 == 0)
                t += u'x';
            else
                t.Truncate(t.GetLength() - 1);
            if (t.GetLength() != static_cast<int>(original(round).size()) + (round % 2 ? -1 : 1))
                break;
            ++checked;
        }
        EXPECT_EQ(checked, kRounds);
    });
    std::deque<std::pair<CString, std::u16string>> kept; // with what each must hold
    for (int round = 0; round < kRounds; ++round) {
        std::u16string want = original(round);
        CString t(want);
        {
            std::lock_guard lock(m);
            handed.push_back(t);
        }
        cv.notify_one();
        // Some copies are changed at once, some emptied, and all changed again a while later.
        if (round % 3 == 0) {
            t.GetBufferSetLength(t.GetLength())[0] = u'z';
            t.ReleaseBuffer(t.GetLength());
            want[0] = u'z';
        } else if (round % 3 == 1) {
            t.Empty();
            want.clear();
        }
        EXPECT_EQ(t.View(), want) << round;
        kept.emplace_back(std::move(t), std::move(want));
        if (kept.size() > 8) {
            auto& [old, itsUnits] = kept.front();
            old += u"!";
            EXPECT_EQ(old.View(), itsUnits + u"!") << round;
            kept.pop_front();
        }
    }
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    other.join();
}

// A text joined with a zero-terminated text, on both sides of what the object holds: a short
// join is made in the object, a longer one in a room, and a null pointer adds nothing.
TEST(Text, JoinOfATextAndAPointerAtEveryLengthAroundTheObjectsSize) {
    const std::u16string longTail(CString::kInline, u't');
    const char16_t* tails[] = {u"", u"\r\n", u"x", longTail.c_str(), nullptr};
    for (std::size_t n = 0; n <= CString::kInline + 2; ++n)
        for (const char16_t* tail : tails) {
            const std::u16string head(n, u'h');
            const CString a{std::u16string_view(head)};
            const CString joined = a + tail;
            const std::u16string model = head + (tail ? tail : u"");
            ASSERT_EQ(joined.View(), model) << n;
            ASSERT_EQ(joined.GetString()[model.size()], u'\0') << n;
            ASSERT_EQ(a.View(), head) << n;
        }
}

namespace {

// A format with one number, and what it gives.
struct FormatCase {
    const char* name;
    const char16_t* format;
    int number;
    const char16_t* expected;
};
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class TextFormat : public ::testing::TestWithParam<FormatCase> {};

} // namespace

TEST_P(TextFormat, ReplacesTheWholeText) {
    CString s(u"old text that is replaced by the formatted one entirely");
    s.Format(GetParam().format, GetParam().number);
    EXPECT_EQ(s, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Text, TextFormat,
    ::testing::Values(FormatCase{"Zero", u"%d", 0, u"0"},
                      FormatCase{"Smallest", u"%d", -2147483647 - 1, u"-2147483648"},
                      FormatCase{"MinusOne", u"%d", -1, u"-1"},
                      FormatCase{"MinusTen", u"%d", -10, u"-10"},
                      FormatCase{"Nine", u"%d", 9, u"9"}, FormatCase{"Ten", u"%d", 10, u"10"},
                      FormatCase{"NinetyNine", u"%d", 99, u"99"},
                      FormatCase{"Hundred", u"%d", 100, u"100"},
                      FormatCase{"SevenDigits", u"%d", 1234567, u"1234567"},
                      FormatCase{"NineDigits", u"%d", 999999999, u"999999999"},
                      FormatCase{"TenDigits", u"%d", 1000000000, u"1000000000"},
                      FormatCase{"Largest", u"%d", 2147483647, u"2147483647"},
                      FormatCase{"SmallestInAText", u"<%d>", -2147483647 - 1, u"<-2147483648>"},
                      FormatCase{"LargestInAText", u"<%d>", 2147483647, u"<2147483647>"},
                      FormatCase{"Unsigned", u"%u", -1, u"4294967295"},
                      FormatCase{"PercentSign", u"[%d%%]", 5, u"[5%]"},
                      FormatCase{"Hexadecimal", u"%x", 255, u"ff"},
                      FormatCase{"UnknownConversionKept", u"%q", 1, u"%q"},
                      FormatCase{"TrailingPercentDropped", u"trailing %", 1, u"trailing "},
                      FormatCase{"LongerThanTheObjectHolds",
                                 u"a long text around %d that does not fit in the object", 42,
                                 u"a long text around 42 that does not fit in the object"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// A text given as a pointer is measured in blocks: every length from every alignment, with
// units that are not zero but look like it in one byte, and more text after the terminator.
TEST(Text, FromAPointerEndsAtTheTerminatorAtEveryLengthAndAlignment) {
    std::u16string buffer(80, u'\0');
    for (std::size_t start = 0; start < 8; ++start)
        for (std::size_t n = 0; n <= 40; ++n) {
            for (std::size_t k = 0; k < buffer.size(); ++k)
                buffer[k] = k % 3 == 0 ? char16_t{0x0100} : char16_t{0x00AB}; // no zero unit
            buffer[start + n] = u'\0';
            const CString text(buffer.data() + start);
            ASSERT_EQ(text.GetLength(), static_cast<int>(n)) << "from " << start << ", " << n;
            ASSERT_EQ(text.View(), std::u16string_view(buffer).substr(start, n));
        }
    EXPECT_EQ(CString(static_cast<const char16_t*>(nullptr)).GetLength(), 0);
}

TEST(Text, FormatOfTextsAndComparisons) {
    CString s;
    s.Format(u"%s and %s", u"one", static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(s, u"one and ");
    EXPECT_TRUE(CString(u"abc") == CString(u"abc"));
    EXPECT_TRUE(CString(u"abc") != CString(u"abd"));
    EXPECT_TRUE(CString() == static_cast<const char16_t*>(nullptr));
}

namespace {

// A label's text, and what is shown and announced of it.
struct MnemonicCase {
    const char* name;
    const char16_t* text;
    const char16_t* shown;
};
void PrintTo(const MnemonicCase& c, std::ostream* os) {
    *os << c.name;
}

class TextWithoutMnemonics : public ::testing::TestWithParam<MnemonicCase> {};

} // namespace

TEST_P(TextWithoutMnemonics, DropsTheMarksOnly) {
    EXPECT_EQ(kplat::WithoutMnemonics(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Text, TextWithoutMnemonics,
    ::testing::Values(MnemonicCase{"Empty", u"", u""}, MnemonicCase{"NoMark", u"Go", u"Go"},
                      MnemonicCase{"MarkFirst", u"&Go", u"Go"},
                      MnemonicCase{"MarkInside", u"Starting &folder", u"Starting folder"},
                      MnemonicCase{"DoubledIsOneAmpersand", u"A && B", u"A & B"},
                      MnemonicCase{"MarkOnAnAmpersand", u"&&&x", u"&x"},
                      MnemonicCase{"TrailingLoneKept", u"Save &", u"Save &"},
                      MnemonicCase{"TrailingDoubled", u"x&&", u"x&"},
                      MnemonicCase{"DoubledThenLone", u"&&&", u"&&"},
                      MnemonicCase{"LoneOnly", u"&", u"&"}),
    [](const ::testing::TestParamInfo<MnemonicCase>& info) {
        return std::string(info.param.name);
    });
