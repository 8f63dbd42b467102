/*
 * Puts back the settings one applied tweak changed, using the prior values its journal entry
 * carries. An elevated entry becomes a script for the runner and skips the local steps. Otherwise
 * the guard first checks all the registry priors, then power settings, registry values and, in a
 * separate last pass, created keys are undone. A guard refusal thus leaves everything as it was,
 * while a later failure throws with the earlier steps already done.
 */
#include "core/Tweaks/TweakUndoApplier.h"

#include <vector>

#include "core/Common/Errors.h"
#include "core/Common/Strings.h"
#include "core/Text/Tx.h"
#include "core/Tweaks/ElevatedScript.h"
#include "core/Tweaks/TweakErrors.h"
#include "core/Tweaks/WriteGuard.h"

namespace Veltrane::Core::Tweaks {
namespace {

using Journal::PowerPrior;
using Journal::RegistryPrior;
using Text::Tx;

std::wstring TrimmedPath(const Journal::Text& path) {
    return std::wstring(Strings::TrimChar(path.value_or(L""), L'\\'));
}

// The records' elements without the null ones a damaged line may hold.
template <class R>
std::vector<const R*> Present(const Journal::RecordList<R>& list) {
    std::vector<const R*> out;
    for (const auto& element : Journal::Elements(list))
        if (element) out.push_back(&*element);
    return out;
}

void UndoPower(const Journal::TweakApplied& entry, const PowerPrior& prior, IPowerAccess* power,
               const TweakUndoApplier::LogFunction& log) {
    if (!power) throw InvalidOperationError(Tx::Get(L"core1.engine.powerNoAccess"));
    // A recorded scheme wins even when another plan is active now; only a prior without one falls
    // back to the active plan.
    const std::optional<Guid> scheme = prior.Scheme ? prior.Scheme : power->ActiveScheme();
    if (!scheme) throw InvalidOperationError(Tx::Get(L"core1.engine.schemeUnreadable"));
    if (power->ReadScheme(*scheme, prior.Subgroup, prior.Setting)) {
        if (prior.Ac || prior.Dc) power->Write(*scheme, prior.Subgroup, prior.Setting, prior.Ac, prior.Dc);
        return;
    }
    // Logged rather than thrown: a plan that no longer exists cannot take its values back, so an
    // exception would fail every later undo of this entry too.
    if (log)
        log(L"tweak undo: " + entry.TweakId.value_or(L"") + L": the power plan that was changed (" +
            scheme->ToHyphenated() + L") is gone; counted as undone");
}

}  // namespace

std::vector<std::wstring> TweakUndoApplier::CreatedKeyWalk(std::wstring_view path, std::wstring_view createdKey) {
    const std::wstring top(Strings::TrimChar(createdKey, L'\\'));
    std::wstring key(Strings::TrimChar(path, L'\\'));
    // Only keys at or below the created key: a record whose key lies
    // elsewhere, or that names no created key at all, walks nowhere.
    if (Strings::IsBlank(top)) return {};
    if (!Strings::EqualsIgnoreCase(key, top) && !Strings::StartsWithIgnoreCase(key, top + L"\\")) return {};
    std::vector<std::wstring> walk;
    for (;;) {
        walk.push_back(key);
        if (key.size() <= top.size()) return walk;  // the created key itself
        // The prefix test above ensures a backslash at or after top's length, so rfind finds one
        // and the key never gets shorter than top: A\B\C with top A gives A\B\C, A\B, A.
        key.resize(key.rfind(L'\\'));
    }
}

void TweakUndoApplier::Undo(const Journal::TweakApplied& entry, IRegistryAccess& registry, IPowerAccess* power,
                            const LogFunction& log, const ElevatedRunner& elevated) {
    if (entry.Elevated) {
        const std::wstring script = ElevatedScript::Of(ElevatedScript::UndoOps(entry));
        if (!elevated)
            throw ElevatedUndoNeededException(entry.TweakId.value_or(L"") + L": " +
                                              Tx::Get(L"t50.engine.elevatedUndo"));
        if (const auto error = elevated(script)) throw InvalidOperationError(*error);
        return;
    }

    const std::vector<const RegistryPrior*> priors = Present(entry.Registry);
    // A loop of its own, before any write, so that a refused last prior cannot leave the first
    // ones already undone.
    for (const RegistryPrior* prior : priors) {
        const std::wstring& path = prior->Path ? *prior->Path : std::wstring();
        if (prior->Hive == RegHive::CurrentUser && WriteGuard::IsUnderTestRoot(path)) continue;
        if (const auto reason = WriteGuard::Check(prior->Hive, path, prior->Name.value_or(L"")))
            throw TweakRecordRefusedException(*reason + L": " + path);
    }

    const std::vector<const PowerPrior*> powerPriors = Present(entry.Power);
    for (auto it = powerPriors.rbegin(); it != powerPriors.rend(); ++it) UndoPower(entry, **it, power, log);

    // Backwards, because a value written twice has two priors: with 1 recorded first and 2 second,
    // writing 2 and then 1 ends at the original 1.
    for (auto it = priors.rbegin(); it != priors.rend(); ++it) {
        const RegistryPrior& prior = **it;
        const std::wstring path = TrimmedPath(prior.Path);
        const std::wstring name = prior.Name.value_or(L"");
        if (prior.Type && prior.Data)
            registry.Write(prior.Hive, path, name, RegValue{*prior.Type, *prior.Data});
        else
            registry.DeleteValue(prior.Hive, path, name);
    }

    // Runs after all values are back, since a key shared by several priors is empty only once the
    // last of them is gone. A key that stays keeps its parents non-empty, so the walk stops there.
    for (auto it = priors.rbegin(); it != priors.rend(); ++it) {
        const RegistryPrior& prior = **it;
        if (!prior.CreatedKey) continue;
        for (const std::wstring& key : CreatedKeyWalk(prior.Path.value_or(L""), *prior.CreatedKey))
            if (!registry.DeleteKeyIfEmpty(prior.Hive, key)) break;
    }
}

}  // namespace Veltrane::Core::Tweaks
