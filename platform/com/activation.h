#pragma once
// Classes and their activation.
//
// A server process registers its class objects (CoRegisterClassObject); a local-server class
// object is reachable on the bus under the class's bus name (its version-independent ProgID,
// bus_open.h) once registration is resumed. A client creates an object (CoCreateInstance(Ex)):
// - in-process: a class object registered in this process, else the library that the class's
//   HKCR\CLSID\{clsid}\InprocServer32 names, through its DllGetClassObject;
// - local server: the class found in HKCR, the bus asked to start its name when nobody owns it
//   (bus activation: the server runs under its registered identity), then its class object
//   asked for the instance;
// - remote server (a computer name): the same on that computer's system bus, reached over ssh.
// When the server process's count of outstanding work (CoAddRefServerProcess) falls to zero it
// stops accepting activations (its names are released) before it closes; a client that meets a
// stopping server activates anew.
#include <cstdint>
#include <string>

#include "platform/com/standard_interfaces.h"

inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr uint32_t CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr uint32_t CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr uint32_t CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

inline constexpr uint32_t REGCLS_SINGLEUSE = 0;
inline constexpr uint32_t REGCLS_MULTIPLEUSE = 1;
inline constexpr uint32_t REGCLS_MULTI_SEPARATE = 2;
inline constexpr uint32_t REGCLS_SUSPENDED = 4;

inline constexpr HRESULT CO_E_DLLNOTFOUND = qlx::com::hresult(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = qlx::com::hresult(0x800401F9u);
inline constexpr HRESULT CO_E_OBJISREG = qlx::com::hresult(0x800401FCu);
inline constexpr HRESULT CO_E_SERVER_STOPPING = qlx::com::hresult(0x80080008u);

struct COSERVERINFO {
  uint32_t dwReserved1;
  LPOLESTR pwszName;  // computer name; null or this computer: local activation
  void* pAuthInfo;
  uint32_t dwReserved2;
};

struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};

HRESULT CoGetClassObject(REFCLSID clsid, uint32_t context, COSERVERINFO* server, REFIID iid,
                         void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t context, REFIID iid,
                         void** object);
// Answers S_OK when every interface was found, CO_S_NOTALLINTERFACES when some were,
// E_NOINTERFACE when none was (each entry's hr tells).
HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, uint32_t context, COSERVERINFO* server,
                           uint32_t count, MULTI_QI* results);
inline constexpr HRESULT CO_S_NOTALLINTERFACES = 0x00080012;

// Registers a class object of the calling thread's apartment (REGCLS_SUSPENDED: not reachable
// until CoResumeClassObjects). *cookie identifies the registration.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, uint32_t context, uint32_t flags,
                              uint32_t* cookie);
HRESULT CoRevokeClassObject(uint32_t cookie);
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();
// The server process's count of outstanding work; reaching zero stops activations (see above).
uint32_t CoAddRefServerProcess();
uint32_t CoReleaseServerProcess();

// The class whose ProgID (or versioned ProgID) is `progid`, from HKCR\<progid>\CLSID, else from
// the classes this program knows.
HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid);

namespace qlx::com {

// A class this program knows with its version-independent ProgID, so that its bus name is
// known also where HKCR does not register it (a client of a remote computer). Answers true so
// that it can initialise a variable.
bool register_known_class(REFCLSID clsid, const std::string& progid);
// The bus name of a class (from HKCR or the known classes); empty when unknown.
std::string class_bus_name(REFCLSID clsid);
// Whether the class's bus name has an owner on the local bus, asked through the calling thread's
// apartment (serving it meanwhile); false when it cannot be asked.
bool class_name_owned(REFCLSID clsid);

}  // namespace qlx::com
