#include "core/Journal/FileJournalStore.h"

#include <windows.h>

#include <map>

#include <nlohmann/json.hpp>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/JsonText.h"
#include "core/Common/Paths.h"
#include "core/Common/Strings.h"
#include "core/Common/UniqueResource.h"
#include "core/Common/Utf.h"
#include "core/Common/Win32Error.h"
#include "core/Text/Tx.h"
#include "core/Journal/JournalJsonContext.h"

namespace Veltrane::Core::Journal {
namespace {

// Listens to a parse only for the shape of the root: whether it is an object.
struct RootShape {
    using Json = nlohmann::json;
    bool started = false;
    bool isObject = false;

    bool Value() {
        started = true;
        return true;
    }
    bool null() { return Value(); }
    bool boolean(bool) { return Value(); }
    bool number_integer(Json::number_integer_t) { return Value(); }
    bool number_unsigned(Json::number_unsigned_t) { return Value(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return Value(); }
    bool string(Json::string_t&) { return Value(); }
    bool binary(Json::binary_t&) { return Value(); }
    bool start_object(std::size_t) {
        if (!started) isObject = true;
        return Value();
    }
    bool key(Json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return Value(); }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

// Serializes the writes of this program's processes to one journal: a lock on
// a byte far beyond the end of any real file, so that it never touches the
// data others read or write. Windows lands every append whole; Wine does not
// (two processes appending at once tore lines and lost some), so appends take
// it while they write, and a rewrite while it reads what it merges. Held only
// within one call. A missing file needs no lock.
class AppendLock {
public:
    explicit AppendLock(const std::wstring& path) {
        handle_.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle_) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
            ThrowWin32(code, L"open " + path);
        }
        // A holder that stays longer than this is not appending any more; fail rather than wait for ever.
        const ULONGLONG deadline = ::GetTickCount64() + 10000;
        for (;;) {
            OVERLAPPED at = Region();
            if (::LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
            const DWORD code = ::GetLastError();
            if (code != ERROR_LOCK_VIOLATION || ::GetTickCount64() > deadline) ThrowWin32(code, L"lock " + path);
            ::Sleep(1);
        }
        locked_ = true;
    }
    ~AppendLock() {
        if (!locked_) return;
        OVERLAPPED at = Region();
        ::UnlockFileEx(handle_.get(), 0, 1, 0, &at);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

private:
    static OVERLAPPED Region() {
        OVERLAPPED at{};
        at.Offset = 0xFFFFFFFEu;
        at.OffsetHigh = 0x7FFFFFFFu;
        return at;
    }

    UniqueFileHandle handle_;
    bool locked_ = false;
};

// The opens of an append, tried again while another process moves a rewritten journal into place.
constexpr int OpenAttempts = 5;
constexpr DWORD OpenRetryMs = 40;

std::string LineOf(const JournalEntry& entry) { return JournalJsonContext::Serialize(entry) + '\n'; }

// The file opened for reading, sharing everything; an empty handle when it does not exist.
UniqueFileHandle OpenToRead(const std::wstring& path) {
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) ThrowWin32(code, L"open " + path);
    }
    return file;
}

// The first bytes of the file, as many as a byte-order mark takes; none when it does not exist.
std::optional<std::string> LeadingBytes(const std::wstring& path) {
    const UniqueFileHandle file = OpenToRead(path);
    if (!file) return std::nullopt;
    std::string bytes(4, '\0');
    DWORD read = 0;
    if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        ThrowLastError(L"read " + path);
    bytes.resize(read);
    return bytes;
}

[[noreturn]] void RefuseTooLarge(const std::wstring& path) {
    throw IoError(Core::Text::Tx::Format(L"journal.store.tooLarge", path,
                                         std::to_wstring(FileJournalStore::MaxFileBytes >> 20)),
                  ERROR_FILE_TOO_LARGE);
}

// The whole journal, none when it does not exist; one too large to read is
// refused with a message that names it.
std::optional<std::string> ReadJournal(const std::wstring& path) {
    try {
        return Files::TryReadAll(path, FileJournalStore::MaxFileBytes);
    } catch (const IoError& error) {
        if (!Files::IsTooLarge(error)) throw;
        RefuseTooLarge(path);
    }
}

// A line's bytes are blank: white space only, in any of its forms.
bool IsBlankLine(std::string_view bytes) {
    bool ascii = true;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80)
            ascii = false;
        else if (b != ' ' && (b < 0x09 || b > 0x0D))
            return false;
    }
    return ascii || Strings::IsBlank(Utf8ToWide(bytes));
}

// The line's bytes as the store reads them: bad bytes become U+FFFD (then in `scratch`).
std::string_view AsRead(std::string_view bytes, std::string& scratch) {
    if (IsValidUtf8(bytes)) return bytes;
    scratch = WideToUtf8(Utf8ToWide(bytes));
    return scratch;
}

// One line found: its bytes without trailing carriage returns, blank lines skipped.
template <class F>
void Emit(std::string_view piece, bool terminated, F& line) {
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!IsBlankLine(piece)) line(piece, terminated);
}

// Calls line(bytes, terminated) for each line of UTF-8 text, in order:
// `terminated` when a line feed followed it.
template <class F>
void ForEachLine(std::string_view text, F&& line) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t feed = text.find('\n', at);
        if (feed == std::string_view::npos) {
            Emit(text.substr(at), false, line);
            break;
        }
        Emit(text.substr(at, feed - at), true, line);
        at = feed + 1;
    }
}

// The file's text as UTF-8: a UTF-8 file as it is (its byte-order mark left
// out), any other encoding its byte-order mark names decoded (into `owned`).
std::string_view Utf8Text(std::string_view bytes, std::string& owned) {
    if (!ReadsAsUtf8(bytes)) {
        owned = WideToUtf8(DecodeWithByteOrderMark(bytes));
        return owned;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return bytes;
}

// Calls line(bytes, terminated) for each line of the journal file, as
// ForEachLine does, reading a UTF-8 file in blocks so that it is never whole
// in memory; false when the file does not exist.
template <class F>
bool ForEachFileLine(const std::wstring& path, F&& line) {
    const UniqueFileHandle file = OpenToRead(path);
    if (!file) return false;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && static_cast<std::uint64_t>(size.QuadPart) > FileJournalStore::MaxFileBytes)
        RefuseTooLarge(path);
    constexpr DWORD BlockBytes = 64 * 1024;
    std::string block(BlockBytes, '\0');
    std::string carry;  // a line that runs on into the next block
    std::uint64_t total = 0;
    for (bool first = true;; first = false) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), block.data(), BlockBytes, &read, nullptr)) ThrowLastError(L"read " + path);
        if (read == 0) break;
        // Another process may make it grow while it is read.
        total += read;
        if (total > FileJournalStore::MaxFileBytes) RefuseTooLarge(path);
        std::string_view data(block.data(), read);
        if (first && !ReadsAsUtf8(data)) {
            // Another encoding: decoded whole (such a journal was written by hand).
            std::string bytes(data);
            for (;;) {
                if (!::ReadFile(file.get(), block.data(), BlockBytes, &read, nullptr)) ThrowLastError(L"read " + path);
                if (read == 0) break;
                if (bytes.size() + read > FileJournalStore::MaxFileBytes) RefuseTooLarge(path);
                bytes.append(block.data(), read);
            }
            std::string owned;
            ForEachLine(Utf8Text(bytes, owned), line);
            return true;
        }
        if (first && data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
        std::size_t at = 0;
        if (!carry.empty()) {
            const std::size_t feed = data.find('\n');
            if (feed == std::string_view::npos) {
                carry.append(data);
                continue;
            }
            carry.append(data.substr(0, feed));
            Emit(carry, true, line);
            carry.clear();
            at = feed + 1;
        }
        for (;;) {
            const std::size_t feed = data.find('\n', at);
            if (feed == std::string_view::npos) {
                carry.assign(data.substr(at));
                break;
            }
            Emit(data.substr(at, feed - at), true, line);
            at = feed + 1;
        }
    }
    if (!carry.empty()) Emit(carry, false, line);
    return true;
}

// Whether the UTF-8 text is one JSON document whose root is an object.
bool IsJsonObjectText(std::string_view utf8) {
    // A NUL would end the parse there: what follows it would go unseen.
    if (JsonText::HoldsNul(utf8)) return false;
    const std::string json = JsonText::ForParser(utf8);
    RootShape shape;
    const bool parsed = nlohmann::json::sax_parse(json, &shape, nlohmann::json::input_format_t::json,
                                                  /*strict=*/true, /*ignore_comments=*/false);
    return parsed && shape.isObject;
}

// A terminated line that holds no entry but one JSON object may be a newer program's: it stays.
FileJournalStore::LineKind KindOfNonEntry(std::string_view asRead, bool terminated) {
    // A torn append can leave a complete object of some other kind; only a
    // terminated line is known to be whole.
    return terminated && IsJsonObjectText(asRead) ? FileJournalStore::LineKind::Unrecognized
                                                  : FileJournalStore::LineKind::Dropped;
}

}  // namespace

IdSet IdsOf(const std::vector<JournalEntry>& entries) {
    IdSet ids;
    for (const auto& entry : entries) ids.insert(entry.Id());
    return ids;
}

FileJournalStore::FileJournalStore(std::wstring_view path) : path_(Paths::FullPath(path)) {}

std::vector<JournalEntry> FileJournalStore::Load() {
    std::vector<JournalEntry> entries;
    std::string scratch;
    ForEachFileLine(path_, [&](std::string_view bytes, bool) {
        if (auto entry = JournalJsonContext::TryDeserialize(AsRead(bytes, scratch))) entries.push_back(std::move(*entry));
    });
    return entries;
}

std::vector<FileJournalStore::Line> FileJournalStore::ReadLines() const {
    std::vector<Line> lines;
    std::string scratch;
    ForEachFileLine(path_, [&](std::string_view bytes, bool terminated) {
        const std::string_view asRead = AsRead(bytes, scratch);
        Line line{LineKind::Entry, Utf8ToWide(bytes), JournalJsonContext::TryDeserialize(asRead), std::string(bytes)};
        if (!line.Entry) line.Kind = KindOfNonEntry(asRead, terminated);
        lines.push_back(std::move(line));
    });
    return lines;
}

void FileJournalStore::RequireUtf8(std::string_view leadingBytes) const {
    if (!ReadsAsUtf8(leadingBytes)) throw IoError(Core::Text::Tx::Format(L"journal.store.otherEncoding", path_));
}

FileJournalStore::Line FileJournalStore::Classify(std::wstring_view text, bool terminated) {
    std::string utf8 = WideToUtf8(text);
    auto entry = JournalJsonContext::TryDeserialize(utf8);
    const LineKind kind = entry ? LineKind::Entry : KindOfNonEntry(utf8, terminated);
    return {kind, std::wstring(text), std::move(entry), std::move(utf8)};
}

bool FileJournalStore::IsJsonObject(std::wstring_view text) { return IsJsonObjectText(WideToUtf8(text)); }

bool FileJournalStore::NeedsLeadingNewline() const {
    const UniqueFileHandle file = OpenToRead(path_);
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) ThrowLastError(L"size of " + path_);
    if (size.QuadPart == 0) return false;
    LARGE_INTEGER last{};
    last.QuadPart = size.QuadPart - 1;
    if (!::SetFilePointerEx(file.get(), last, nullptr, FILE_BEGIN)) ThrowLastError(L"seek " + path_);
    char byte = 0;
    DWORD read = 0;
    if (!::ReadFile(file.get(), &byte, 1, &read, nullptr)) ThrowLastError(L"read " + path_);
    return read == 1 && byte != '\n';
}

void FileJournalStore::EnsureDirectory() const {
    const std::wstring folder = Paths::Parent(path_);
    if (!folder.empty()) Files::CreateDirectories(folder);
}

void FileJournalStore::RemoveLeftTemporaries() const {
    try {
        Files::RemoveLeftTemporaries(path_);
    } catch (const IoError&) {
        // Left for the next writer: they harm nothing but the room they take.
    } catch (const AccessDeniedError&) {
    }
}

void FileJournalStore::Append(const JournalEntry& entry) {
    EnsureDirectory();
    AppendLines(LineOf(entry));
}

void FileJournalStore::AppendLines(std::string line) const {
    UniqueFileHandle file;
    std::optional<AppendLock> lock;
    bool closeTornLine = false;
    // A rewrite's move holds the new journal for deleting for a moment, and an
    // append, which must not share deleting, cannot open it then. Nothing is
    // written before the opens succeed, so trying them again cannot double a line.
    for (int attempt = 1;; ++attempt) {
        try {
            // Appends by several processes land at the end at the time of their write.
            file.reset(::CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file) ThrowLastError(L"open " + path_);
            // The append handle is open before the lock is taken: a rewrite cannot
            // move a new file over the journal while it is, so it tries again and merges.
            lock.emplace(path_);
            // A file in another encoding would read our UTF-8 as something else.
            if (const auto leading = LeadingBytes(path_)) RequireUtf8(*leading);
            // A write that was cut off left a torn line; close it off so the new entry stands on its own line.
            closeTornLine = NeedsLeadingNewline();
            break;
        } catch (const IoError& error) {
            if (attempt >= OpenAttempts || error.Win32Code() != ERROR_SHARING_VIOLATION) throw;
        }
        lock.reset();
        file.reset();
        ::Sleep(OpenRetryMs);
    }
    if (closeTornLine) line.insert(line.begin(), '\n');
    // One write for the whole line, so that another appender cannot land inside it.
    Files::WriteAll(file.get(), line, path_);
    if (!::FlushFileBuffers(file.get())) ThrowLastError(L"flush " + path_);
}

void FileJournalStore::Rewrite(const std::vector<JournalEntry>& entries, const IdSet& loaded) {
    EnsureDirectory();
    Files::MergeReplace merge;
    // The merge is made from the file as it is at the move, not as it was at the caller's load.
    merge.Build = [&](const std::optional<std::string>& current) {
        return Merge(current ? std::string_view(*current) : std::string_view(), entries, loaded);
    };
    merge.Read = [&] {
        const AppendLock lock(path_);
        return ReadJournal(path_);
    };
    // Lines appended in the moment between the last read and the move go after the new content.
    merge.CarryOver = [&](std::string_view appended) {
        std::string lines(appended);
        if (lines.back() != '\n') lines.push_back('\n');
        AppendLines(std::move(lines));
    };
    Files::ReplaceAtomically(path_, merge);
}

std::string FileJournalStore::Merge(std::string_view file, const std::vector<JournalEntry>& entries,
                                    const IdSet& loaded) {
    // What the merge needs of a line it keeps: its bytes where they lie and, for an entry, its Id.
    struct Kept {
        LineKind Kind;
        std::string_view Bytes;
        Guid Id;
    };
    std::vector<Kept> lines;
    std::string owned, scratch;
    ForEachLine(Utf8Text(file, owned), [&](std::string_view bytes, bool terminated) {
        const std::string_view asRead = AsRead(bytes, scratch);
        if (const auto entry = JournalJsonContext::TryDeserialize(asRead))
            lines.push_back({LineKind::Entry, bytes, entry->Id()});
        else if (KindOfNonEntry(asRead, terminated) == LineKind::Unrecognized)
            lines.push_back({LineKind::Unrecognized, bytes, Guid()});
    });

    std::map<Guid, const JournalEntry*> latest;
    std::map<Guid, std::size_t> firstIndex;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        latest[entries[i].Id()] = &entries[i];
        firstIndex.emplace(entries[i].Id(), i);
    }
    IdSet onDisk;
    for (const Kept& line : lines)
        if (line.Kind == LineKind::Entry) onDisk.insert(line.Id);

    std::string text;
    const auto keep = [&](std::string_view bytes) {
        text.append(bytes);
        text.push_back('\n');
    };
    IdSet written;
    std::size_t cursor = 0;
    for (const Kept& line : lines) {
        if (line.Kind == LineKind::Unrecognized) {
            keep(line.Bytes);
            continue;
        }
        const Guid& id = line.Id;
        const auto listed = latest.find(id);
        if (listed == latest.end()) {
            // Removed by the caller, or recorded by another process after the caller's load.
            if (!loaded.contains(id)) keep(line.Bytes);
            continue;
        }
        if (!written.insert(id).second) continue;
        // New entries that come before this one in the list go in front of it.
        for (const std::size_t until = firstIndex[id]; cursor < until; ++cursor) {
            const JournalEntry& candidate = entries[cursor];
            if (!onDisk.contains(candidate.Id()) && written.insert(candidate.Id()).second) text += LineOf(candidate);
        }
        text += LineOf(*listed->second);
    }
    for (const auto& entry : entries)
        if (written.insert(entry.Id()).second) text += LineOf(entry);
    return text;
}

}  // namespace Veltrane::Core::Journal
