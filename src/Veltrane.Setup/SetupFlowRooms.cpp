// The voice rooms pack in the setup run: the start-up probe, the first
// page's offer and answer, the decision, the line of the dry run and the
// log, the installing page's progress and the placing after the install.
#include <mutex>

#include "Veltrane.Setup/SetupFlow.h"
#include "Veltrane.Setup/SetupTexts.h"
#include "Veltrane.Setup/WindowedSetup.h"
#include "core/Common/Errors.h"
#include "core/Diagnostics/AppPaths.h"
#include "core/Rooms/RoomsPackStore.h"
#include "core/Rooms/Ui/RoomsPackGate.h"
#include "core/Text/Tx.h"
#include "native/Rooms/RoomsPackPinsSource.h"
#include "native/Rooms/WinHttpTransport.h"

namespace Veltrane::Setup {
namespace {

using Core::Install::RoomsPackDecision;
using Core::Install::RoomsPackSetup;
using Core::Install::RoomsPackSkip;
using Core::Install::RoomsPackStep;
using Core::Rooms::PackOutcome;
using Core::Rooms::PackResult;
using Core::Rooms::RoomsError;
using Core::Rooms::RoomsPackStore;
using Core::Rooms::Ui::RoomsPackGate;
using Core::Text::Tx;
using namespace std::chrono_literals;

constexpr std::int32_t ExpectedProtocol = 1;
// The default when the run's hooks give no limit of their own. It bounds both the download's token
// and the first wait on it, so with the two seconds below the waits add up to at most about 182 s.
constexpr std::chrono::milliseconds DownloadLimit = 180s;
// How long the placing still waits once the limit fired: the download
// stops waiting at once, so this only covers its last file operations.
constexpr std::chrono::milliseconds AfterTheLimit = 2s;

// A hook's transport wins over the real one. The probe and the placing each call this, so a hook
// that is set covers both stores.
std::shared_ptr<Core::Rooms::IPackTransport> Transport(const SetupFlow::Context& context) {
    if (context.RunHooks.RoomsTransport) return context.RunHooks.RoomsTransport();
    return std::make_shared<Native::Rooms::WinHttpTransport>();
}

// The run's byte counter as the download's callback sees it: written only
// while the placing waits, so a download that outlives its wait never moves
// the page's progress again.
struct ByteSink {
    // Held across the null check and the write in Store, so once Stop returns, no write is in
    // progress and no later one can reach the counter.
    std::mutex mutex;
    Core::Threading::ProgressCounter* counter = nullptr;

    void Store(std::int64_t bytes) {
        std::lock_guard lock(mutex);
        if (counter) counter->Store(bytes);
    }
    void Stop() {
        std::lock_guard lock(mutex);
        counter = nullptr;
    }
};

// Gives an error caught while downloading the same shape as a result the store returns, so
// PlaceRoomsPack logs and judges both the same way.
PackResult Unavailable(std::wstring detail) {
    return PackResult{PackOutcome::Unavailable, RoomsError::PackUnavailable, std::move(detail), std::nullopt,
                      std::nullopt};
}

// The download within the run's limit; the install's thread waits for it.
// Input/output and access errors of starting or waiting become a result.
PackResult Download(SetupFlow::Context& context, RoomsPackStore& store, ByteSink& sink) {
    const auto limit = context.RunHooks.RoomsDownloadLimit.value_or(DownloadLimit);
    // Zero switches the page's progress on before the first bytes arrive, since RoomsLive takes a
    // negative count as no download running.
    context.RoomsBytes.Store(0);
    // Its destructor runs on every way out of Download, including the rethrow. The sink must stop
    // before the -1 is written: in the other order a late callback could replace the -1 with a
    // byte count, and the page would show a download that nobody waits for.
    struct Done {
        SetupFlow::Context& context;
        ByteSink& sink;
        ~Done() {
            sink.Stop();
            context.RoomsBytes.Store(-1);
        }
    } done{context, sink};
    try {
        // The token fires after the same time the first wait lasts. The second wait then gives the
        // cancelled download its short grace period, and if that also runs out, the result is
        // Cancelled without reading the task.
        Core::Threading::CancellationTokenSource overall(limit);
        const auto task = store.EnsureAsync(overall.Token());
        // Past the limit the download only finishes its last steps; it is never waited for longer.
        if (!task.WaitFor(limit) && !task.WaitFor(AfterTheLimit))
            return PackResult::Cancelled();
        // The task is finished here, so this doesn't block. An error it ended with is thrown at
        // this point and lands in the catch below.
        return task.Get();
    } catch (const std::exception& e) {
        // Other errors are not a matter of the pack being unavailable, so they go on to the caller
        // unchanged.
        if (!Core::IsIoOrAccess(e)) throw;
        return Unavailable(Core::TypeNameOf(e));
    }
}

std::wstring Described(const PackResult& result) {
    return std::wstring(Core::Rooms::NameOf(result.Outcome)) + L" " + result.Detail;
}

}  // namespace

// Must run before the other rooms methods, which decide from the pins, the installed flag and the
// saved choices that it puts into the context.
void SetupFlow::ProbeRoomsPack(Context& context) {
    std::optional<Core::Rooms::RoomsPackPins> pins =
        context.RunHooks.RoomsPins ? context.RunHooks.RoomsPins() : Native::Rooms::RoomsPackPinsSource::Embedded();
    // Null stands for a build or hook without pins. The offer and the decision receive that as a
    // flag, while code that reads the pins checks the pointer first.
    context.RoomsPins = pins ? std::make_shared<const Core::Rooms::RoomsPackPins>(std::move(*pins)) : nullptr;
    // Reset first, so a run without pins counts as not installed.
    context.RoomsPackInstalled = false;
    if (context.RoomsPins) {
        // This store only answers whether the pack is installed, so it gets no progress callback.
        const RoomsPackStore store(DataDirPath(), *context.RoomsPins, Transport(context), {}, {}, ExpectedProtocol, {},
                                   std::nullopt);
        context.RoomsPackInstalled = store.IsInstalled();
    }
    const auto settings = ReadSettings();
    context.SavedRoomsSkipped = settings.RoomsPackSkipped();
    context.SavedRoomsOff = settings.RoomsOff();
}

bool SetupFlow::RoomsOffered(const Context& context) {
    return RoomsPackSetup::Offered(context.RoomsPins != nullptr, context.RoomsPackInstalled, context.Targets.Sandbox,
                                   context.Args.RoomsPack);
}

std::optional<std::vector<Native::Windowing::TaskDialogButton>> SetupFlow::RoomsRadios(const Context& context) {
    // RoomsOffered alone would not show that the pins may be read below, so the pointer is tested
    // here as well.
    if (!context.RoomsPins || !RoomsOffered(context)) return std::nullopt;
    return std::vector<Native::Windowing::TaskDialogButton>{
        {WindowedSetup::RoomsWith, SetupTexts::RoomsWith(RoomsPackGate::Size(context.RoomsPins->ZipBytes))},
        {WindowedSetup::RoomsWithout, Tx::Get(L"setup.rooms.without")}};
}

// Either the argument or a saved skip preselects the choice without the pack. This sets only the
// starting radio; the answer comes from TakeRoomsAnswer.
std::int32_t SetupFlow::RoomsRadioDefault(const Context& context) {
    return context.Args.NoRooms || context.SavedRoomsSkipped ? WindowedSetup::RoomsWithout : WindowedSetup::RoomsWith;
}

// When nothing was offered, RoomsAnswer stays as it was, so the decision can tell an unasked
// question from a no. The return value is the answer itself: false means either not offered or
// declined.
bool SetupFlow::TakeRoomsAnswer(Context& context, const Native::Windowing::TaskDialogResult& result) {
    if (!RoomsOffered(context)) return false;
    context.RoomsAnswer = result.Radio == WindowedSetup::RoomsWith;
    return *context.RoomsAnswer;
}

// Worked out anew from the context on each call and changes nothing, so the dry run and the
// placing use the same rules.
RoomsPackDecision SetupFlow::RoomsDecision(const Context& context) {
    return RoomsPackSetup::Decide(context.RoomsPins != nullptr, context.RoomsPackInstalled, context.Targets.Sandbox,
                                  context.Args.NoRooms, context.Args.RoomsPack, context.RoomsAnswer,
                                  context.SavedRoomsOff, context.SavedRoomsSkipped);
}

std::wstring SetupFlow::RoomsDryRunLine(const Context& context) {
    // Without pins there is no address or folder to name, so dashes take their places.
    if (!context.RoomsPins) return RoomsPackSetup::Describe(RoomsDecision(context), L"-", L"-");
    return RoomsPackSetup::Describe(RoomsDecision(context), context.RoomsPins->ZipUrl,
                                    RoomsPackStore::FolderOf(DataDirPath(), *context.RoomsPins));
}

std::optional<Native::Windowing::TaskDialogLive> SetupFlow::RoomsLive(const Context& context) {
    // Read once, so the text and the percentage describe the same moment even while the download
    // goes on counting.
    const std::int64_t bytes = context.RoomsBytes.Load();
    if (bytes < 0 || !context.RoomsPins) return std::nullopt;
    const std::int64_t total = context.RoomsPins->ZipBytes;
    Native::Windowing::TaskDialogLive live;
    live.Text = SetupTexts::RoomsDownloading(RoomsPackGate::Size(bytes) + L" / " + RoomsPackGate::Size(total));
    live.Percent = RoomsPackStore::PercentOf(bytes, total);
    return live;
}

// Returns a note for the user when the pack was declined or could not be placed, else nothing. A
// failed pack is reported as text, not as a failed install.
std::optional<std::wstring> SetupFlow::PlaceRoomsPack(Context& context) {
    const RoomsPackDecision decision = RoomsDecision(context);
    // The choice is recorded and the decision logged before any work, and also without pins, so
    // both remain when the placing fails.
    RecordRoomsChoice(context, decision.RecordSkipped);
    Log(context, RoomsDryRunLine(context));
    if (!context.RoomsPins) return std::nullopt;

    // Shared with the store's callback, which may still be called after this method has returned.
    // By then Download has stopped the sink, so the raw pointer into the context is no longer
    // used.
    const auto sink = std::make_shared<ByteSink>();
    sink->counter = &context.RoomsBytes;
    RoomsPackStore store(Core::Diagnostics::AppPaths::DataDir(), *context.RoomsPins, Transport(context), {}, {},
                         ExpectedProtocol, [sink](std::int64_t bytes) { sink->Store(bytes); }, std::nullopt);

    std::optional<PackResult> result;
    switch (decision.Step) {
        case RoomsPackStep::Skip:
            // Only an explicit refusal earns a note; the other reasons for skipping pass silently.
            if (decision.Why == RoomsPackSkip::Declined) return Tx::Get(L"setup.rooms.notAdded");
            return std::nullopt;
        case RoomsPackStep::InPlace:
            return std::nullopt;
        case RoomsPackStep::Import:
            // The result is kept even when it is not Ready: in a sandbox run it is the final one
            // and leads to the failure note below, while elsewhere the download overwrites it.
            result = store.Import(decision.Zip.value_or(L""));
            Log(context, L"rooms pack: the update's zip: " + Described(*result));
            // A sandbox run never downloads; elsewhere the download stands in for a failed import.
            if (result->Outcome == PackOutcome::Ready || context.Targets.Sandbox) break;
            [[fallthrough]];
        case RoomsPackStep::Download:
            result = Download(context, store, *sink);
            Log(context, L"rooms pack: download: " + Described(*result));
            break;
    }
    // The user gets one text for every kind of failure; the details are only in the log lines
    // above.
    if (!result || result->Outcome != PackOutcome::Ready) return Tx::Get(L"setup.rooms.failed");
    // Reached only with the new pack Ready, so a failed placing leaves older packs alone. The loop
    // runs over the folders that could not be removed, and these don't change the outcome.
    for (const auto& folder : store.RemoveOtherPacks())
        Log(context, L"rooms pack: an older pack folder could not be removed: " + folder);
    return std::nullopt;
}

}  // namespace Veltrane::Setup
