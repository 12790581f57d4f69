// SPDX-License-Identifier: MIT
#include "platform/keyboard/wayland/wayland_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

using core::KeyStroke;
using core::NamedKey;
using platform::wayland::keysymFor;
using platform::wayland::WaylandKeymap;
using namespace std::chrono_literals;

namespace {

// These deleters let unique_ptr release xkbcommon objects through their unref functions, so a
// context, keymap or state is dropped even when an ASSERT returns from the test early.
struct XkbContextDeleter {
    void operator()(xkb_context *c) const { xkb_context_unref(c); }
};
struct XkbKeymapDeleter {
    void operator()(xkb_keymap *k) const { xkb_keymap_unref(k); }
};
struct XkbStateDeleter {
    void operator()(xkb_state *s) const { xkb_state_unref(s); }
};

// Compiles the text as a compositor does, with the system XKB data.
struct Compiled {
    // The context is declared before the keymap, so it is built first and, since members are
    // destroyed in reverse order, it outlives the keymap compiled from it.
    std::unique_ptr<xkb_context, XkbContextDeleter> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    std::unique_ptr<xkb_keymap, XkbKeymapDeleter> keymap;

    explicit Compiled(const std::string &text)
    {
        // xkb_keymap_new_from_string gives null when the text does not compile, which leaves
        // keymap empty; every test checks it with ASSERT_TRUE before any query.
        keymap.reset(xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS));
    }

    // What the key types with the given modifiers down or locked.
    std::pair<xkb_keysym_t, char32_t> typed(std::uint32_t keycode, const char *depressed = nullptr,
                                            const char *locked = nullptr) const
    {
        // Each call starts from a fresh state, so modifiers set for one query never carry over
        // into the next.
        std::unique_ptr<xkb_state, XkbStateDeleter> state(xkb_state_new(keymap.get()));
        // A modifier name becomes its bit in this keymap's own index order, and a null name gives
        // 0. If Shift has index 0, mask("Shift") is 1.
        const auto mask = [&](const char *mod) -> xkb_mod_mask_t {
            return mod ? 1u << xkb_keymap_mod_get_index(keymap.get(), mod) : 0u;
        };
        // Only the depressed and locked slots are set; latched modifiers and every layout slot
        // stay 0, so the key is read in group 0.
        xkb_state_update_mask(state.get(), mask(depressed), 0, mask(locked), 0, 0, 0);
        // get_one_sym gives NoSymbol when the level holds no symbol or more than one, and
        // get_utf32 gives 0 when the symbol has no character.
        return {xkb_state_key_get_one_sym(state.get(), keycode),
                static_cast<char32_t>(xkb_state_key_get_utf32(state.get(), keycode))};
    }
};

// What the compiled keymap types for a key of ours, with its level's
// modifiers down and, as a user may have it, Caps Lock on or off.
std::pair<xkb_keysym_t, char32_t> typedKey(const Compiled &compiled, WaylandKeymap::Key key, bool capsLock = false)
{
    // Unlike Compiled::typed, this takes the Key's modifier mask as it stands rather than by name,
    // so the mask WaylandKeymap would send is exactly what is tested.
    std::unique_ptr<xkb_state, XkbStateDeleter> state(xkb_state_new(compiled.keymap.get()));
    // Caps Lock goes in the locked slot, as a user's toggled lock would. Callers expect the same
    // character with it on, so no level of the keymap may change under Lock.
    const xkb_mod_mask_t lock = capsLock ? 1u << xkb_keymap_mod_get_index(compiled.keymap.get(), XKB_MOD_NAME_CAPS) : 0u;
    xkb_state_update_mask(state.get(), key.modifiers, 0, lock, 0, 0, 0);
    return {xkb_state_key_get_one_sym(state.get(), key.keycode),
            static_cast<char32_t>(xkb_state_key_get_utf32(state.get(), key.keycode))};
}

// Each code point becomes one character stroke, in text order.
std::vector<core::KeyStroke> chars(std::u32string_view text)
{
    std::vector<core::KeyStroke> out;
    for (const char32_t c : text)
        out.push_back(core::KeyStroke::character(c));
    return out;
}

// Distinct characters, more than there are keys.
std::u32string cjk(std::size_t count, char32_t first = 0x4E00)
{
    // With count 3, the string holds first, first + 1 and first + 2. Tests ask for more characters
    // than there are keys, so none of them can share a key.
    std::u32string s;
    for (std::size_t i = 0; i < count; ++i)
        s.push_back(first + static_cast<char32_t>(i));
    return s;
}

// A value-initialised time point; tests only use offsets from it, so its absolute value never
// matters.
const WaylandKeymap::Clock::time_point t0{};

} // namespace

// All strokes are admitted in one burst, then the keymap text is compiled with the system XKB
// data. Each character must then come back, as keysym and as UTF-32, from its key with that key's
// modifiers, whether Caps Lock is on or off.
TEST(WaylandKeymap, EveryCharacterTypesItselfOnItsLevelWhateverTheLocks)
{
    // Characters a layout lacks, characters that are modifiers or key names
    // in other key syntaxes, and the odd ones: C1 controls, non-characters.
    const std::u32string text = U"aZ09 +^%~(){}[]<>\"'\\|@#$&*_=-/.,;:!?`"
                                U"ÄäßÖü€ñΩ中文字😀\u00A0\u0081\u009F\uFDD0\u2026\u2212";
    WaylandKeymap keymap;
    bool changed = false;
    const auto strokes = chars(text);
    // admit returns how many strokes, counted from the front, now have a key; a count equal to the
    // size means every character fit. The flag reports that the keymap text changed.
    ASSERT_EQ(keymap.admit(strokes, t0, &changed), strokes.size());
    EXPECT_TRUE(changed);

    const Compiled compiled(keymap.text());
    // On a compile failure the streamed text shows the whole keymap.
    ASSERT_TRUE(compiled.keymap) << keymap.text();
    // The masks sent in modifiers requests are the keymap's own.
    EXPECT_EQ(1u << xkb_keymap_mod_get_index(compiled.keymap.get(), XKB_MOD_NAME_SHIFT), WaylandKeymap::kShiftMask);
    // LevelThree rides on Mod5; kLevelThreeMask must be that modifier's bit in the compiled
    // keymap.
    EXPECT_EQ(1u << xkb_keymap_mod_get_index(compiled.keymap.get(), "Mod5"), WaylandKeymap::kLevelThreeMask);
    for (const char32_t c : text) {
        // Each failure is tagged with the code point being checked.
        SCOPED_TRACE(static_cast<std::uint32_t>(c));
        const auto key = keymap.keyFor(c);
        ASSERT_TRUE(key);
        for (const bool capsLock : {false, true}) {
            const auto [sym, utf32] = typedKey(compiled, *key, capsLock);
            // Space is compared with XKB_KEY_space directly; every other character is compared
            // with keysymFor(c).
            EXPECT_EQ(sym, c == U' ' ? XKB_KEY_space : keysymFor(c));
            // The character must survive Caps Lock too: with the lock on, the same key and
            // modifiers must still give c and not its capital.
            EXPECT_EQ(utf32, c);
        }
    }
}

// Browsers take the evdev code for the physical key before they look at the
// symbol: a code outside the main block is dropped, or acts as the
// navigation or function key it names. Characters go on the 48 codes whose
// US meaning is itself a printable key, and nowhere else.
const std::set<std::uint32_t> kMainBlockEvdev = [] {
    // 12 + 12 + 12 + 11 + 1 = 48 evdev codes. Keycodes in an XKB keymap are the evdev code plus 8,
    // which is why the tests subtract 8 before looking a keycode up here.
    std::set<std::uint32_t> s;
    for (std::uint32_t c = 2; c <= 13; ++c) s.insert(c);
    for (std::uint32_t c = 16; c <= 27; ++c) s.insert(c);
    for (std::uint32_t c = 30; c <= 41; ++c) s.insert(c);
    for (std::uint32_t c = 43; c <= 53; ++c) s.insert(c);
    s.insert(86);
    return s;
}();

// Three bursts: printable ASCII, enough distinct characters to fill every character key, and
// accented, euro and Greek letters. Each character must land on a main-block key and on a level no
// other character of the burst holds.
TEST(WaylandKeymap, CharactersSitOnlyOnMainBlockKeys)
{
    for (const auto &[name, text] : {std::pair<const char *, std::u32string>{"ASCII", U"azAZ09!~[]{}|\\`'\";:,./<>?@#$%^&*()-_=+"},
                                     {"a full keymap", cjk(WaylandKeymap::characterKeyCount())},
                                     {"Latin-1, euro, Greek", U"äÄöÖüÜß€Ωñçé×÷¡¿"}}) {
        SCOPED_TRACE(name);
        WaylandKeymap keymap;
        const auto strokes = chars(text);
        // A null changed pointer is accepted when the caller does not need the flag.
        ASSERT_EQ(keymap.admit(strokes, t0, nullptr), strokes.size());
        const Compiled compiled(keymap.text());
        ASSERT_TRUE(compiled.keymap);
        std::set<std::pair<std::uint32_t, int>> used;
        for (const char32_t c : text) {
            SCOPED_TRACE(static_cast<std::uint32_t>(c));
            const auto keycode = keymap.keycodeFor(c);
            ASSERT_TRUE(keycode);
            // Keycode 38 is evdev 30, which is inside the 30..41 range, so it passes.
            EXPECT_TRUE(kMainBlockEvdev.count(*keycode - 8)) << "evdev code " << *keycode - 8;
            // Some level of the key types it: plain, Shift, LevelThree, both.
            int level = -1;
            // Levels 0 to 2 need at most one modifier each, so Compiled::typed can probe them by
            // name; if several match, the last one wins.
            for (const auto &[i, mods] : {std::pair<int, const char *>{0, nullptr}, {1, XKB_MOD_NAME_SHIFT}, {2, "Mod5"}}) {
                if (compiled.typed(*keycode, mods).second == c)
                    level = i;
            }
            // Level 3 needs Shift and Mod5 down together, which typed cannot express with a single
            // name, so this state is built by hand.
            std::unique_ptr<xkb_state, XkbStateDeleter> state(xkb_state_new(compiled.keymap.get()));
            const xkb_mod_mask_t both = (1u << xkb_keymap_mod_get_index(compiled.keymap.get(), XKB_MOD_NAME_SHIFT))
                                        | (1u << xkb_keymap_mod_get_index(compiled.keymap.get(), "Mod5"));
            xkb_state_update_mask(state.get(), both, 0, 0, 0, 0, 0);
            if (static_cast<char32_t>(xkb_state_key_get_utf32(state.get(), *keycode)) == c)
                level = 3;
            // A level of -1 means no level of the key types the character.
            EXPECT_GE(level, 0);
            // A repeated (keycode, level) pair would mean two characters share a key level, and
            // only one of them could be typed.
            EXPECT_TRUE(used.insert({*keycode, level}).second) << "two characters on one level";
        }
    }
}

TEST(WaylandKeymap, FixedKeysAreNamedKeysAndControl)
{
    // A default keymap with nothing admitted must already hold the named keys, Control, the silent
    // key and the marker.
    const WaylandKeymap keymap;
    const Compiled compiled(keymap.text());
    ASSERT_TRUE(compiled.keymap);
    const struct {
        std::uint32_t keycode;
        xkb_keysym_t sym;
    } cases[] = {
        {WaylandKeymap::namedKeycode(core::NamedKey::Return), XKB_KEY_Return},
        {WaylandKeymap::namedKeycode(core::NamedKey::Tab), XKB_KEY_Tab},
        {WaylandKeymap::namedKeycode(core::NamedKey::BackSpace), XKB_KEY_BackSpace},
        {WaylandKeymap::namedKeycode(core::NamedKey::Escape), XKB_KEY_Escape},
        {WaylandKeymap::namedKeycode(core::NamedKey::Delete), XKB_KEY_Delete},
        {WaylandKeymap::controlKeycode(), XKB_KEY_Control_L},
        {WaylandKeymap::silentKeycode(), XKB_KEY_NoSymbol},
        {WaylandKeymap::markerKeycode(), keymap.markerKeysym()},
    };
    std::set<std::uint32_t> seen;
    for (const auto &c : cases) {
        // Each fixed key is read with no modifiers down.
        EXPECT_EQ(compiled.typed(c.keycode).first, c.sym) << c.keycode;
        // The roles must sit on distinct keycodes; a shared one would make, for example, Escape
        // also act as Control.
        EXPECT_TRUE(seen.insert(c.keycode).second) << "keycode used twice: " << c.keycode;
    }

    // The mask sent in modifiers requests is the one the keymap gives
    // Control, and the Control key sets it.
    EXPECT_EQ(1u << xkb_keymap_mod_get_index(compiled.keymap.get(), XKB_MOD_NAME_CTRL), WaylandKeymap::kControlMask);
    std::unique_ptr<xkb_state, XkbStateDeleter> state(xkb_state_new(compiled.keymap.get()));
    // Pressing the Control key through the state machine must set exactly kControlMask among the
    // depressed modifiers, and no other bit.
    xkb_state_update_key(state.get(), WaylandKeymap::controlKeycode(), XKB_KEY_DOWN);
    EXPECT_EQ(xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED), WaylandKeymap::kControlMask);
}

// What XWayland is asked to show after an upload: every upload, even one
// that changes nothing else, carries a marker the one before did not, on a
// key no character takes.
TEST(WaylandKeymap, EveryGenerationHasItsOwnMarker)
{
    // The keymap is filled to the last character key, so the marker cannot be sitting on a key
    // that characters simply left unused.
    WaylandKeymap keymap;
    const auto strokes = chars(cjk(WaylandKeymap::characterKeyCount()));
    ASSERT_EQ(keymap.admit(strokes, t0, nullptr), strokes.size());
    std::set<xkb_keysym_t> markers;
    for (int generation = 0; generation < 3; ++generation) {
        const Compiled compiled(keymap.text());
        ASSERT_TRUE(compiled.keymap);
        // The marker keycode is read unmodified in each generation's compiled text.
        const xkb_keysym_t marker = compiled.typed(WaylandKeymap::markerKeycode()).first;
        EXPECT_EQ(marker, keymap.markerKeysym());
        // markers collects every generation's keysym, so a repeat of any earlier marker fails, not
        // only of the one just before.
        EXPECT_TRUE(markers.insert(marker).second) << "generation " << generation << " repeats a marker";
        // No admitted character may sit on the marker keycode in any generation.
        for (const core::KeyStroke &s : strokes)
            EXPECT_NE(*keymap.keycodeFor(s.ch), WaylandKeymap::markerKeycode());
        // Moves to the next generation, whose text must carry a new marker.
        keymap.nextGeneration();
    }
}

TEST(WaylandKeymap, FullKeymapUsesEveryLevelOfTheMainBlockOnce)
{
    WaylandKeymap keymap;
    const auto strokes = chars(cjk(WaylandKeymap::characterKeyCount()));
    ASSERT_EQ(keymap.admit(strokes, t0, nullptr), strokes.size());
    // 48 main-block keys times 4 levels (plain, Shift, LevelThree, both) is 192 character levels.
    EXPECT_EQ(WaylandKeymap::characterKeyCount(), 48u * 4u);

    // The space keycode is taken from a fresh default WaylandKeymap; no admitted character may
    // land on it or on any key with a fixed role.
    const std::set<std::uint32_t> fixed{WaylandKeymap::namedKeycode(core::NamedKey::Return),
                                        WaylandKeymap::namedKeycode(core::NamedKey::Tab),
                                        WaylandKeymap::namedKeycode(core::NamedKey::BackSpace),
                                        WaylandKeymap::namedKeycode(core::NamedKey::Escape),
                                        WaylandKeymap::namedKeycode(core::NamedKey::Delete),
                                        WaylandKeymap::controlKeycode(), WaylandKeymap::markerKeycode(),
                                        WaylandKeymap::silentKeycode(), *WaylandKeymap().keycodeFor(U' ')};
    std::set<std::pair<std::uint32_t, std::uint32_t>> levels;
    std::set<std::uint32_t> keycodes;
    const Compiled compiled(keymap.text());
    ASSERT_TRUE(compiled.keymap);
    for (const core::KeyStroke &s : strokes) {
        const auto key = *keymap.keyFor(s.ch);
        // Each character takes its own (keycode, modifiers) level; together with the count of 192,
        // this means every level is used once.
        EXPECT_TRUE(levels.insert({key.keycode, key.modifiers}).second);
        EXPECT_FALSE(fixed.count(key.keycode)) << key.keycode;
        keycodes.insert(key.keycode);
        EXPECT_EQ(typedKey(compiled, key).second, s.ch);
    }
    const auto main = WaylandKeymap::characterKeycodes();
    // The keycodes the characters landed on must be exactly the character keycodes, so no
    // main-block key is left out.
    EXPECT_EQ(keycodes, std::set<std::uint32_t>(main.begin(), main.end()));
    // The silent key and the marker must not be where a browser finds a
    // character or navigation key either.
    EXPECT_FALSE(kMainBlockEvdev.count(WaylandKeymap::silentKeycode() - 8));
}

// The first keymap holds ASCII where the US layout has it, and the user's
// language on the levels left: such scans need no keymap change.
TEST(WaylandKeymap, PreparedKeymapHoldsAsciiAndTheLocalesLetters)
{
    // Each case lists characters the locale's prepared set must already hold, and one it lacks,
    // which must force a new keymap.
    const struct {
        const char *locale;
        std::u32string prepared; // typed without a keymap change
        std::u32string missing;  // needs one
    } cases[] = {
        {"de_DE.UTF-8", U"äÄöÖüÜß€Ωéñ\u00A0×÷¿µ°", U"ł"},
        {"fr_FR.UTF-8@euro", U"éèàçÉ€", U"œ"},
        {"C", U"é€", U"ж"},
        {"", U"ä", U"ж"},
        {"ru_RU.UTF-8", U"жЖёЁяЯ№€", U"ä"},
        {"uk_UA.UTF-8", U"їЇґҐєЄ", U"Ω"},
        {"el_GR.UTF-8", U"ΩωάΆςΐ€", U"ж"},
        {"ja_JP.UTF-8", U"テストー", U"東"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        WaylandKeymap keymap;
        // ASCII is preloaded first, so it takes its US positions before the locale's characters
        // fill the levels that remain.
        keymap.preload(WaylandKeymap::usOrderedAscii());
        const std::u32string prepared = WaylandKeymap::preparedCharacters(c.locale);
        keymap.preload(prepared);
        for (const char32_t ch : prepared)
            EXPECT_TRUE(keymap.keyFor(ch)) << "does not fit: U+" << std::hex << static_cast<std::uint32_t>(ch);
        std::u32string ascii;
        for (char32_t ch = 0x20; ch < 0x7F; ++ch)
            ascii += ch;
        // changed starts true, so the false expected below proves admit wrote it.
        bool changed = true;
        const auto known = chars(ascii + c.prepared);
        // Printable ASCII, 0x20 through 0x7E, plus the prepared characters: all are admitted with
        // no keymap change.
        EXPECT_EQ(keymap.admit(known, t0, &changed), known.size());
        EXPECT_FALSE(changed);
        // The one missing character is admitted, and the keymap text changes to hold it.
        EXPECT_EQ(keymap.admit(chars(c.missing), t0, &changed), 1u);
        EXPECT_TRUE(changed);
    }

    // ASCII where the US layout has it: what pages read as the physical key
    // matches the character.
    WaylandKeymap keymap;
    keymap.preload(WaylandKeymap::usOrderedAscii());
    keymap.preload(WaylandKeymap::preparedCharacters("de_DE.UTF-8"));
    // Positions are (keycode, modifiers): '1' on keycode 10 is evdev 2, the first main-block code,
    // and 'A' is the same key as 'a' with Shift.
    const std::uint32_t shift = WaylandKeymap::kShiftMask;
    const struct {
        char32_t ch;
        WaylandKeymap::Key key;
    } positions[] = {
        {U'1', {10, 0}},  {U'!', {10, shift}}, {U'q', {24, 0}},  {U'a', {38, 0}},     {U'A', {38, shift}},
        {U'~', {49, shift}}, {U'\\', {51, 0}}, {U'z', {52, 0}}, {U'?', {61, shift}}, {U' ', {65, 0}},
    };
    for (const auto &p : positions)
        EXPECT_EQ(keymap.keyFor(p.ch), p.key) << static_cast<std::uint32_t>(p.ch);
    const auto umlaut = *keymap.keyFor(U'ä');
    // Keycode 94 is evdev 86, the single extra entry of the main block.
    EXPECT_TRUE((umlaut.modifiers & WaylandKeymap::kLevelThreeMask) || umlaut.keycode == 94)
        << "beyond ASCII: the 102nd key or LevelThree";
}

TEST(WaylandKeymap, AdmitsStrokesAsKeysAllow)
{
    // Each case admits a first burst at t0, then a second later on, and checks how many strokes of
    // the second got a key and whether the text changed.
    const std::size_t keys = WaylandKeymap::characterKeyCount();
    const struct {
        const char *name;
        std::vector<core::KeyStroke> first;  // admitted at t0
        std::chrono::milliseconds later;
        std::vector<core::KeyStroke> second; // admitted at t0 + later
        std::size_t admitted;          // of second
        bool changed;
    } cases[] = {
        {"known characters need no new keymap", chars(U"abc"), 1ms, chars(U"cabba"), 5, false},
        {"named keys need no key", {}, 0ms,
         {core::KeyStroke::named(core::NamedKey::Return), core::KeyStroke::named(core::NamedKey::Tab), core::KeyStroke::named(core::NamedKey::Delete)}, 3,
         false},
        {"ctrl strokes need their character's key", chars(U"a"), 1ms,
         {core::KeyStroke::ctrl(U'a'), core::KeyStroke::ctrl(U']')}, 2, true},
        {"one burst with more characters than keys stops at the first that does not fit", {}, 0ms,
         chars(cjk(keys + 10)), keys, true},
        {"named keys after a full keymap still go through", {}, 0ms,
         [&] {
             auto s = chars(cjk(keys));
             s.push_back(core::KeyStroke::named(core::NamedKey::Return));
             s.push_back(core::KeyStroke::character(U'x'));
             return s;
         }(),
         keys + 1, true},
        {"keys used within the grace period are not reused", chars(cjk(keys)), WaylandKeymap::kGrace - 1ms,
         chars(U"x"), 0, false},
        {"keys are reused once the grace period is over", chars(cjk(keys)), WaylandKeymap::kGrace,
         chars(cjk(keys, 0x5000)), keys, true},
    };
    // Each case starts from a fresh keymap, and all of its first burst must fit.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WaylandKeymap keymap;
        ASSERT_EQ(keymap.admit(c.first, t0, nullptr), c.first.size());
        // changed starts as the opposite of the expected value, so the check proves admit set it
        // either way.
        bool changed = !c.changed;
        EXPECT_EQ(keymap.admit(c.second, t0 + c.later, &changed), c.admitted);
        EXPECT_EQ(changed, c.changed);
        // Every admitted stroke that is not a named key, Control strokes included, must now have a
        // keycode for its character.
        for (std::size_t i = 0; i < c.admitted; ++i) {
            if (c.second[i].kind != core::KeyStroke::Kind::Named) {
                EXPECT_TRUE(keymap.keycodeFor(c.second[i].ch));
            }
        }
    }
}

TEST(WaylandKeymap, RecyclesTheLeastRecentlyUsedKeyAndKeepsBusyOnes)
{
    WaylandKeymap keymap;
    const std::u32string full = cjk(WaylandKeymap::characterKeyCount());
    // With nothing admitted, no key is waiting to be recycled; after a full burst at t0, the first
    // recycle is due at t0 + kGrace.
    ASSERT_EQ(keymap.nextRecycle(), std::nullopt);
    keymap.admit(chars(full), t0, nullptr);
    ASSERT_EQ(keymap.nextRecycle(), t0 + WaylandKeymap::kGrace);

    // Everything but the first character goes idle; the first is used again.
    const char32_t kept = full.front();
    const auto keptKey = keymap.keyFor(kept);
    // Using kept again at t0 + 500ms moves its last use forward, so its key stays out of reach of
    // the recycling below.
    keymap.admit(chars(std::u32string(1, kept)), t0 + 500ms, nullptr);

    bool changed = false;
    const std::u32string fresh = U"xyz";
    // At t0 + kGrace, the 3 fresh characters fit by taking 3 keys that have been idle for the
    // whole grace period.
    ASSERT_EQ(keymap.admit(chars(fresh), t0 + WaylandKeymap::kGrace, &changed), fresh.size());
    EXPECT_TRUE(changed);
    EXPECT_EQ(keymap.keyFor(kept), keptKey);
    // full[1] was admitted right after kept, and the test expects its key to be among the first
    // taken.
    EXPECT_EQ(keymap.keycodeFor(full[1]), std::nullopt) << "the oldest key goes first";
    std::u32string typed = fresh;
    typed.push_back(kept);
    std::set<std::pair<std::uint32_t, std::uint32_t>> keys;
    for (const char32_t c : typed) {
        const auto key = *keymap.keyFor(c);
        // The fresh characters and kept must end up on distinct key levels.
        EXPECT_TRUE(keys.insert({key.keycode, key.modifiers}).second);
    }

    const Compiled compiled(keymap.text());
    ASSERT_TRUE(compiled.keymap);
    // Recycled keys must type their new characters in the compiled text.
    for (const char32_t c : typed)
        EXPECT_EQ(typedKey(compiled, *keymap.keyFor(c)).second, c);
}

TEST(WaylandKeymap, KeysAreHeldForTheGracePeriodAfterDelivery)
{
    WaylandKeymap keymap;
    const auto full = chars(cjk(WaylandKeymap::characterKeyCount()));
    keymap.admit(full, t0, nullptr);
    // Typing the burst took 5 s; its keys count as used when it ended.
    const auto delivered = t0 + 5s;
    // markUsed counts the keys as used when delivery ended, 5 s after t0, so their grace runs from
    // that moment and not from admission.
    keymap.markUsed(full, delivered);
    EXPECT_EQ(keymap.nextRecycle(), delivered + WaylandKeymap::kGrace);
    // 1 ms before the grace ends, no key is free and x is refused; exactly at delivered + kGrace
    // it gets one, so the boundary is inclusive.
    EXPECT_EQ(keymap.admit(chars(U"x"), delivered + WaylandKeymap::kGrace - 1ms, nullptr), 0u);
    EXPECT_EQ(keymap.admit(chars(U"x"), delivered + WaylandKeymap::kGrace, nullptr), 1u);
}

TEST(WaylandKeymap, PreloadedKeysNeedNoUploadAndGiveWayToABurst)
{
    WaylandKeymap keymap;
    // Preloading puts the ten digits on keys at once, without waiting for a burst.
    keymap.preload(U"0123456789");
    bool changed = true;
    // The 13 digits use 7 distinct values (0, 1, 3, 4, 6, 8, 9), all preloaded, so no new text is
    // needed.
    EXPECT_EQ(keymap.admit(chars(U"4006381333931"), t0, &changed), 13u);
    EXPECT_FALSE(changed) << "preloaded digits must not change the keymap";

    // A burst that needs every key takes the preloaded ones not in use, at
    // once: they count as long idle. The digits just typed stay.
    const std::u32string full = cjk(WaylandKeymap::characterKeyCount() - 7);
    EXPECT_EQ(keymap.admit(chars(full), t0 + 1ms, nullptr), full.size());
    for (const char32_t c : std::u32string_view(U"0134689"))
        EXPECT_TRUE(keymap.keycodeFor(c)) << char(c);
    // At least one of the untyped digits must have given up its key to the burst.
    EXPECT_FALSE(keymap.keycodeFor(U'2') && keymap.keycodeFor(U'5') && keymap.keycodeFor(U'7'));
    const Compiled compiled(keymap.text());
    ASSERT_TRUE(compiled.keymap);
    EXPECT_EQ(typedKey(compiled, *keymap.keyFor(U'9')).second, U'9');
}

TEST(WaylandKeymap, RecognisesItsOwnKeymapAfterTheCompositorReserialisedIt)
{
    WaylandKeymap keymap;
    keymap.admit(chars(U"abc"), t0, nullptr);
    const Compiled ours(keymap.text());
    ASSERT_TRUE(ours.keymap);
    // xkb_keymap_get_as_string returns malloc'd text, which std::free releases. Serialising again
    // stands for a compositor that compiles our text and hands on its own form of it.
    std::unique_ptr<char, decltype(&std::free)> oursText(
        xkb_keymap_get_as_string(ours.keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
    EXPECT_TRUE(WaylandKeymap::isOwnKeymap(oursText.get()));

    // A user's keyboard.
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    std::unique_ptr<xkb_keymap, XkbKeymapDeleter> us(
        xkb_keymap_new_from_names(ours.context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    ASSERT_TRUE(us);
    std::unique_ptr<char, decltype(&std::free)> usText(xkb_keymap_get_as_string(us.get(), XKB_KEYMAP_FORMAT_TEXT_V1),
                                                       &std::free);
    EXPECT_FALSE(WaylandKeymap::isOwnKeymap(usText.get()));
}
