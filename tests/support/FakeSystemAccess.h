// In-memory stand-ins for the undo's system access (registry, power
// schemes, system parameters, power modes) that keep what the rules did:
// the state afterwards and every changing call in order. A fault can be set
// to make one kind of call fail. Single-threaded, one per test.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Guid.h"
#include "core/Common/Strings.h"
#include "core/Health/IPowerModeAccess.h"
#include "core/Tweaks/IPowerAccess.h"
#include "core/Tweaks/IRegistryAccess.h"
#include "core/Tweaks/ISpiAccess.h"

namespace Veltrane::Tests {

// Keys and value names ignore case, as the registry does.
class FakeRegistry final : public Core::Tweaks::IRegistryAccess {
public:
    using RegHive = Core::Tweaks::RegHive;
    using RegValue = Core::Tweaks::RegValue;

    // Creates the key and its parents, then sets the value.
    void Set(RegHive hive, std::wstring_view key, std::wstring_view name, RegValue value) {
        // Keeps the rule that the key of each stored value is in keys_; DeleteKeyIfEmpty relies on
        // it when it takes a key absent from keys_ as gone without looking at the values.
        AddKey(hive, key);
        // Goes past Call, so laying out a test's starting state records nothing and does not use
        // up a fault set with FailNext.
        values_[{Fold(hive, key), Lower(name)}] = std::move(value);
    }
    // Cuts the path at its last backslash until none is left: Software\A\B adds Software\A\B, then
    // Software\A, then Software. Adding a key twice changes nothing.
    void AddKey(RegHive hive, std::wstring_view key) {
        std::wstring path(key);
        for (;;) {
            keys_.insert(Fold(hive, path));
            const auto cut = path.rfind(L'\\');
            if (cut == std::wstring::npos) return;
            path.resize(cut);
        }
    }
    bool HasKey(RegHive hive, std::wstring_view key) const { return keys_.count(Fold(hive, key)) != 0; }
    std::optional<RegValue> Value(RegHive hive, std::wstring_view key, std::wstring_view name) const {
        const auto it = values_.find({Fold(hive, key), Lower(name)});
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }

    // "Write HKCU\<key> : <name> = <data>", "DeleteValue ...", "DeleteKeyIfEmpty HKCU\<key>".
    const std::vector<std::wstring>& Calls() const noexcept { return calls_; }
    // The next call of this kind ("Write", "DeleteValue", ...) throws an IoError.
    void FailNext(std::wstring kind) { fail_ = std::move(kind); }

    // Reads are not recorded and FailNext cannot make them fail; a missing key and a missing value
    // both read as none.
    std::optional<RegValue> Read(RegHive hive, std::wstring_view key, std::wstring_view name) override {
        return Value(hive, key, name);
    }
    void Write(RegHive hive, std::wstring_view key, std::wstring_view name, const RegValue& value) override {
        // Recorded before the change is made, so a write that is made to fail still shows in Calls
        // while the stored value stays as it was.
        Call(L"Write " + Describe(hive, key) + L" : " + std::wstring(name) + L" = " + value.Data);
        Set(hive, key, name, value);
    }
    // Deleting a value that does not exist is recorded too and changes nothing else. The key stays
    // even when this was its last value.
    void DeleteValue(RegHive hive, std::wstring_view key, std::wstring_view name) override {
        Call(L"DeleteValue " + Describe(hive, key) + L" : " + std::wstring(name));
        values_.erase({Fold(hive, key), Lower(name)});
    }
    // True means that the key is gone afterwards, which includes a key that never existed; false
    // means that a value or a subkey still holds it.
    bool DeleteKeyIfEmpty(RegHive hive, std::wstring_view key) override {
        Call(L"DeleteKeyIfEmpty " + Describe(hive, key));
        const std::wstring folded = Fold(hive, key);
        if (!keys_.count(folded)) return true;
        for (const auto& [where, value] : values_)
            if (where.first == folded) return false;
        // The added backslash limits the match to subkeys: for the key a\b, a\b\c blocks the
        // deletion and a\bc does not.
        for (const auto& other : keys_)
            if (other.size() > folded.size() && other.compare(0, folded.size() + 1, folded + L"\\") == 0) return false;
        // Parents stay even when this leaves them empty, so a caller that clears a whole branch
        // has to go from the deepest key upwards.
        keys_.erase(folded);
        return true;
    }

    // Keeps the letter case of the key as it was passed, unlike Fold, so a test that compares
    // lines of Calls must spell the key as the caller did.
    static std::wstring Describe(RegHive hive, std::wstring_view key) {
        return std::wstring(hive == RegHive::CurrentUser    ? L"HKCU"
                            : hive == RegHive::LocalMachine ? L"HKLM"
                                                            : L"H?") +
               L"\\" + std::wstring(key);
    }

private:
    static std::wstring Lower(std::wstring_view text) { return Core::Strings::ToLowerInvariant(text); }
    // The hive's number in front keeps the same path under two hives apart.
    static std::wstring Fold(RegHive hive, std::wstring_view key) {
        return std::to_wstring(static_cast<int>(hive)) + L":" + Lower(key);
    }
    // The kind is the text before the first space, so FailNext has to name it exactly, as in
    // DeleteKeyIfEmpty. The fault is cleared before the throw, so a retry of the same call goes
    // through.
    void Call(std::wstring line) {
        const std::wstring kind = line.substr(0, line.find(L' '));
        calls_.push_back(std::move(line));
        if (fail_ && *fail_ == kind) {
            fail_.reset();
            throw Core::IoError(L"injected " + kind + L" failure");
        }
    }

    // Folded paths. The parents of each key in it are in it too, because AddKey adds them and
    // DeleteKeyIfEmpty refuses a key that has subkeys.
    std::set<std::wstring> keys_;
    std::map<std::pair<std::wstring, std::wstring>, RegValue> values_;
    std::vector<std::wstring> calls_;
    // None when no fault is waiting. It holds one kind at a time, and a second FailNext replaces
    // the first.
    std::optional<std::wstring> fail_;
};

class FakePower final : public Core::Tweaks::IPowerAccess {
public:
    // One setting of one scheme.
    struct Place {
        Core::Guid Scheme, Subgroup, Setting;
        // The ordering is what lets a Place be the key of the Readings map.
        auto operator<=>(const Place&) const = default;
    };
    struct WriteCall {
        Place Where;
        // None for a side that the call left alone, which differs from writing 0 to it.
        std::optional<std::uint32_t> Ac, Dc;
        bool operator==(const WriteCall&) const = default;
    };

    std::optional<Core::Guid> Active;
    std::map<Place, Core::Tweaks::PowerReading> Readings;
    std::vector<WriteCall> Writes;

    std::optional<Core::Guid> ActiveScheme() override { return Active; }
    std::optional<Core::Tweaks::PowerReading> ReadScheme(const Core::Guid& scheme, const Core::Guid& subgroup,
                                                         const Core::Guid& setting) override {
        const auto it = Readings.find({scheme, subgroup, setting});
        if (it == Readings.end()) return std::nullopt;
        return it->second;
    }
    void Write(const Core::Guid& scheme, const Core::Guid& subgroup, const Core::Guid& setting,
               std::optional<std::uint32_t> ac, std::optional<std::uint32_t> dc) override {
        Writes.push_back({{scheme, subgroup, setting}, ac, dc});
        // Creates the reading when the place had none, so a write to an unknown setting succeeds
        // and ReadScheme finds it afterwards. A side passed as none keeps its value: ac 5 with no
        // dc changes Ac alone.
        auto& reading = Readings[{scheme, subgroup, setting}];
        if (ac) reading.Ac = *ac;
        if (dc) reading.Dc = *dc;
    }
};

class FakeSpi final : public Core::Tweaks::ISpiAccess {
public:
    // The state by get action; a missing action reads as a failed call.
    std::map<std::uint32_t, bool> States;
    std::vector<std::pair<std::uint32_t, bool>> Sets;

    std::optional<bool> Get(std::uint32_t getAction) override {
        const auto it = States.find(getAction);
        if (it == States.end()) return std::nullopt;
        return it->second;
    }
    // Leaves States as it is, since that map goes by get action and this call brings a set action.
    // Get therefore gives the old state until the test changes States itself.
    void Set(std::uint32_t setAction, bool on) override { Sets.emplace_back(setAction, on); }
};

class FakePowerMode final : public Core::Health::IPowerModeAccess {
public:
    std::optional<Core::Guid> Mode;
    std::vector<Core::Guid> Sets;

    std::optional<Core::Guid> GetAc() override { return Mode; }
    // Unlike FakeSpi, a set takes effect here: the next GetAc gives the new mode, while Sets keeps
    // the earlier ones in order.
    void SetAc(const Core::Guid& mode) override {
        Sets.push_back(mode);
        Mode = mode;
    }
};

}  // namespace Veltrane::Tests
