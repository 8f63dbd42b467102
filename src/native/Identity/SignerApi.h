// Our own declarations of the signing call for app packages (mssign32's
// SignerSignEx2) and the structures it takes, written from the documented
// signatures: mingw-w64 declares none of them. The functions are bound at
// run time, since a system without them (Wine) must not fail at load.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <unknwn.h>

namespace Veltrane::Native::Identity::SignerApi {

constexpr DWORD SubjectFile = 1;            // SIGNER_SUBJECT_FILE
constexpr DWORD CertStore = 2;              // SIGNER_CERT_STORE
constexpr DWORD CertPolicyChain = 2;        // SIGNER_CERT_POLICY_CHAIN
constexpr DWORD NoAttributes = 0;           // SIGNER_NO_ATTR
constexpr ALG_ID Sha256 = 0x0000800C;       // CALG_SHA_256

struct FileInfo {
    DWORD cbSize;
    LPCWSTR pwszFileName;
    HANDLE hFile;
};

struct SubjectInfo {
    DWORD cbSize;
    DWORD* pdwIndex;
    DWORD dwSubjectChoice;
    union {
        FileInfo* pSignerFileInfo;
        void* pSignerBlobInfo;
    };
};

struct CertStoreInfo {
    DWORD cbSize;
    PCCERT_CONTEXT pSigningCert;
    DWORD dwCertPolicy;
    HCERTSTORE hCertStore;
};

struct Cert {
    DWORD cbSize;
    DWORD dwCertChoice;
    union {
        LPCWSTR pwszSpcFile;
        CertStoreInfo* pCertStoreInfo;
        void* pSpcChainInfo;
    };
    HWND hwnd;
};

struct SignatureInfo {
    DWORD cbSize;
    ALG_ID algidHash;
    DWORD dwAttrChoice;
    union {
        void* pAttrAuthcode;
    };
    PCRYPT_ATTRIBUTES psAuthenticated;
    PCRYPT_ATTRIBUTES psUnauthenticated;
};

struct Context {
    DWORD cbSize;
    DWORD cbBlob;
    BYTE* pbBlob;
};

struct SignEx2Params {
    DWORD dwFlags;
    SubjectInfo* pSubjectInfo;
    Cert* pSigningCert;
    SignatureInfo* pSignatureInfo;
    void* pProviderInfo;
    DWORD dwTimestampFlags;
    PCSTR pszAlgorithmOid;
    PCWSTR pwszTimestampURL;
    PCRYPT_ATTRIBUTES pCryptAttrs;
    void* pSipData;
    Context** pSignerContext;
    void* pCryptoPolicy;
    void* pReserved;
};

// The app package's client data: the call's own parameters and a place for
// the package SIP state, which the caller releases.
struct AppxSipClientData {
    SignEx2Params* pSignerParams;
    IUnknown* pAppxSipState;
};

using SignerSignEx2Function = HRESULT(WINAPI*)(DWORD dwFlags, SubjectInfo* pSubjectInfo, Cert* pSignerCert,
                                               SignatureInfo* pSignatureInfo, void* pProviderInfo,
                                               DWORD dwTimestampFlags, PCSTR pszTimestampAlgorithmOid,
                                               PCWSTR pwszHttpTimeStamp, PCRYPT_ATTRIBUTES psRequest, void* pSipData,
                                               Context** ppSignerContext, void* pCryptoPolicy, void* pReserved);
using SignerFreeSignerContextFunction = HRESULT(WINAPI*)(Context* pSignerContext);

}  // namespace Veltrane::Native::Identity::SignerApi
