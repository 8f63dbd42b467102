#include "native/Identity/PackageSigner.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/Common/Errors.h"
#include "core/Common/Files.h"
#include "core/Common/Paths.h"
#include "core/Common/ZipReader.h"
#include "native/Identity/CryptographicError.h"
#include "native/Identity/SignerApi.h"

namespace Veltrane::Native::Identity {
namespace {

using Core::ZipEntry;
using Core::ZipReader;
using Index = std::map<std::wstring, const ZipEntry*>;

// The entries by name; none when a name occurs twice.
std::optional<Index> IndexOf(const ZipReader& archive) {
    // A map would quietly keep the first of two equal names and the second would escape the
    // comparison, so a duplicate voids the whole index.
    Index index;
    for (const ZipEntry& entry : archive.Entries())
        if (!index.emplace(entry.Name, &entry).second) return std::nullopt;
    return index;
}

std::string ReadAll(const ZipReader& archive, const ZipEntry& entry) {
    return archive.ReadAll(entry, PackageSigner::MaxComparedBytes);
}

bool SameBytes(const ZipReader& a, const ZipEntry& first, const ZipReader& b, const ZipEntry& second) {
    // Sizes are compared before anything is read. As they are then equal, testing the first
    // against the limit covers both; an entry of exactly 16 MiB is still compared, one byte more
    // is not.
    if (first.UncompressedSize != second.UncompressedSize || first.UncompressedSize > PackageSigner::MaxComparedBytes)
        return false;
    return ReadAll(a, first) == ReadAll(b, second);
}

struct Signer {
    SignerApi::SignerSignEx2Function Sign = nullptr;
    SignerApi::SignerFreeSignerContextFunction Free = nullptr;
};

const Signer& BoundSigner() {
    static const Signer signer = [] {
        Signer bound;
        // From System32 only, never from the program's own folder; stays loaded for the life of the process.
        if (HMODULE module = ::LoadLibraryExW(L"mssign32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            bound.Sign = reinterpret_cast<SignerApi::SignerSignEx2Function>(
                reinterpret_cast<void*>(::GetProcAddress(module, "SignerSignEx2")));
            bound.Free = reinterpret_cast<SignerApi::SignerFreeSignerContextFunction>(
                reinterpret_cast<void*>(::GetProcAddress(module, "SignerFreeSignerContext")));
        }
        return bound;
    }();
    return signer;
}

}  // namespace

void PackageSigner::Sign(std::wstring_view packagePath, const Certificate* certWithKey) {
    if (!certWithKey) throw Core::ArgumentNullError(L"certWithKey");
    if (!certWithKey->HasPrivateKey())
        throw Core::ArgumentError(L"signing needs a certificate with a private key (certWithKey)");
    const std::wstring path = Core::Paths::FullPath(packagePath);
    // Checked before the signing library is touched, so a wrong file is left unchanged.
    if (!LooksLikePackage(path))
        throw CryptographicError(NotAPackage, CodeMessage(L"not an unsigned app package: " + path, NotAPackage));

    const Signer& signer = BoundSigner();
    if (!signer.Sign) ThrowCrypto(static_cast<std::int32_t>(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)), L"SignerSignEx2");

    // These structures borrow their pointers: path, the certificate and each local below must stay
    // alive until the signing call returns.
    SignerApi::FileInfo file{sizeof(SignerApi::FileInfo), path.c_str(), nullptr};
    DWORD index = 0;
    SignerApi::SubjectInfo subject{};
    subject.cbSize = sizeof subject;
    subject.pdwIndex = &index;
    subject.dwSubjectChoice = SignerApi::SubjectFile;
    subject.pSignerFileInfo = &file;

    SignerApi::CertStoreInfo store{sizeof(SignerApi::CertStoreInfo), certWithKey->Context(),
                                   SignerApi::CertPolicyChain, nullptr};
    SignerApi::Cert cert{};
    cert.cbSize = sizeof cert;
    cert.dwCertChoice = SignerApi::CertStore;
    cert.pCertStoreInfo = &store;

    SignerApi::SignatureInfo signature{};
    signature.cbSize = sizeof signature;
    signature.algidHash = SignerApi::Sha256;
    signature.dwAttrChoice = SignerApi::NoAttributes;

    SignerApi::Context* context = nullptr;
    // The parameters repeat the direct arguments of the call, and sipData and params point at each
    // other. A change to an argument has to be made in both places.
    SignerApi::SignEx2Params params{};
    params.pSubjectInfo = &subject;
    params.pSigningCert = &cert;
    params.pSignatureInfo = &signature;
    params.pSignerContext = &context;
    SignerApi::AppxSipClientData sipData{&params, nullptr};
    params.pSipData = &sipData;

    const HRESULT result = signer.Sign(0, &subject, &cert, &signature, nullptr, 0, nullptr, nullptr, nullptr, &sipData,
                                       &context, nullptr, nullptr);
    // The context and the package state are released before the result is tested, because
    // ThrowCrypto would otherwise skip the release and leak them after a failed signing.
    if (context && signer.Free) signer.Free(context);
    if (sipData.pAppxSipState) sipData.pAppxSipState->Release();
    if (FAILED(result)) ThrowCrypto(static_cast<std::int32_t>(result), L"sign " + path);
}

bool PackageSigner::MatchesEmbedded(std::wstring_view signedPath, std::istream* unsignedPackage) {
    if (!unsignedPackage) throw Core::ArgumentNullError(L"unsigned");
    const std::string unsignedBytes{std::istreambuf_iterator<char>(*unsignedPackage), std::istreambuf_iterator<char>()};
    // Read outside the try, so a missing or unreadable file reaches the caller as an error and not
    // as false.
    const std::string signedBytes = Core::Files::ReadAll(signedPath);
    try {
        const ZipReader original(unsignedBytes);
        const ZipReader signedArchive(signedBytes);
        const auto originalIndex = IndexOf(original);
        const auto signedIndex = IndexOf(signedArchive);
        if (!originalIndex || !signedIndex) return false;
        // The source must itself be an unsigned package: it needs a manifest and must not contain
        // a signature.
        if (!originalIndex->contains(std::wstring(Manifest)) || originalIndex->contains(std::wstring(Signature)))
            return false;

        // Comparing whole sets catches both extra and missing members. A source with
        // AppxManifest.xml, AppxBlockMap.xml and a.png matches only a file with those three and
        // AppxSignature.p7x.
        std::set<std::wstring> expected;
        for (const auto& [name, entry] : *originalIndex) expected.insert(name);
        expected.insert(std::wstring(Signature));
        std::set<std::wstring> actual;
        for (const auto& [name, entry] : *signedIndex) actual.insert(name);
        if (actual != expected) return false;

        for (const auto& [name, entry] : *originalIndex) {
            // Signing may rewrite these two, so only their presence, already settled by the sets,
            // is compared.
            if (name == BlockMap || name == ContentTypes) continue;
            // The lookup cannot miss, since every source name was just shown to be in the signed
            // archive.
            if (!SameBytes(original, *entry, signedArchive, *signedIndex->at(name))) return false;
        }
        return true;
    } catch (const Core::InvalidDataError&) {
        return false;
    }
}

std::int32_t PackageSigner::Verify(std::wstring_view path) {
    const std::wstring full = Core::Paths::FullPath(path);
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = full.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Together with the revocation setting above, this keeps the check to locally cached data,
    // without fetching anything from the network.
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // An invalid window handle tells WinVerifyTrust that there is no interactive user.
    const HWND noWindow = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
    const LONG result = ::WinVerifyTrust(noWindow, &action, &data);
    // The verify action leaves state data open behind this structure, and only a second call with
    // the same structure frees it. The verdict is already held in result, so closing cannot
    // replace it.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(noWindow, &action, &data);
    return static_cast<std::int32_t>(result);
}

bool PackageSigner::LooksLikePackage(std::wstring_view path) {
    // Outside the try, so file errors pass through and only a malformed archive becomes false.
    const std::string bytes = Core::Files::ReadAll(path);
    try {
        const ZipReader archive(bytes);
        const auto index = IndexOf(archive);
        // A repeated member name leaves the index empty and so also gives false.
        return index && index->contains(std::wstring(Manifest)) && index->contains(std::wstring(BlockMap)) &&
               !index->contains(std::wstring(Signature));
    } catch (const Core::InvalidDataError&) {
        return false;
    }
}

}  // namespace Veltrane::Native::Identity
