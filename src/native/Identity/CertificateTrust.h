// The identity certificate in a Trusted People store: add it, remove it
// again, and ask whether a store holds it.
//
// Changes are made only in the current user's stores; a store of the local
// machine is changed only by the elevated script, and every change asked
// for there is refused before any store is opened. A certificate counts as
// the product's own only by its exact subject, its thumbprint and, when
// given, its marker (the friendly name that ties it to its journal entry).
// A store that does not exist is never created by a query or a removal.
// Static; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native/Identity/Certificate.h"

namespace Veltrane::Native::Identity {

// The certificate store locations of the platform's store API.
enum class StoreLocation : std::int32_t {
    None = 0,
    CurrentUser = 1,
    LocalMachine = 2,
};

class CertificateTrust {
public:
    static constexpr std::wstring_view TrustedPeople = L"TrustedPeople";
    static constexpr std::wstring_view Subject = L"CN=Morvik";
    // The previous generation's certificate subject.
    static constexpr std::wstring_view PreviousSubject = L"CN=veltrane";

    // Adds the certificate, creating the store when needed. Refuses the
    // local machine (InvalidOperationError) and a certificate that carries a
    // private key (ArgumentError "publicOnly").
    static void Add(StoreLocation location, std::wstring_view storeName, const Certificate& certificate);
    // Removes every certificate of ours that matches; the number removed.
    // Refuses the local machine (InvalidOperationError).
    static int Remove(StoreLocation location, std::wstring_view storeName, std::wstring_view thumbprint,
                      const std::optional<std::wstring>& marker);
    // Whether the store of either location holds a matching certificate of ours.
    static bool QueryStore(StoreLocation location, std::wstring_view storeName, std::wstring_view thumbprint,
                           const std::optional<std::wstring>& marker);

    // For a record of the previous generation, whose marker is not known: a
    // certificate with the subject of either generation and exactly the
    // recorded thumbprint (40 hexadecimal digits; ArgumentError "thumbprint"
    // for anything else, since then nothing can be told apart).
    static int RemovePreviousGeneration(StoreLocation location, std::wstring_view storeName,
                                        std::wstring_view thumbprint);
    static bool QueryPreviousGeneration(StoreLocation location, std::wstring_view storeName,
                                        std::wstring_view thumbprint);

    // Subject exactly "CN=Morvik", SHA-1 thumbprint equal ignoring case, and
    // the friendly name equal to the marker when one is given.
    static bool IsOurs(PCCERT_CONTEXT certificate, std::wstring_view thumbprint,
                       const std::optional<std::wstring>& marker);
    // Subject exactly one of the two generations' subjects and the SHA-1
    // digest equal to the thumbprint's bytes.
    static bool IsPreviousGenerations(PCCERT_CONTEXT certificate, std::wstring_view thumbprint);
};

}  // namespace Veltrane::Native::Identity
