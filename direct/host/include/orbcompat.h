// The ORB as the host and the bridge use it, under the names they call it
// by: the skeleton type, ORB and adapter start-up, the adapter's
// deactivation, the exception names and the wide strings of the interface.
//
// The ORB always serves on threads of its own; its adapter id is fixed; its
// wide characters are 32 bits wide and carry one UTF-16 unit each, so every
// text crosses unchanged (the ORB refuses values beyond 0xFFFF).
#pragma once

#include "KelmInterface.hh"
#include "sstring.h"

#include <omniORB4/CORBA.h>

#include <string>
#include <utility>
#include <vector>

// The generated skeleton that the servant derives from.
typedef _sk_KelmInterface KelmInterface_skel;

typedef CORBA::Exception CORBA_Exception;
typedef CORBA::SystemException CORBA_SystemException;
typedef CORBA::NO_IMPLEMENT CORBA_NO_IMPLEMENT;
typedef CORBA::UNKNOWN CORBA_UNKNOWN;
typedef CORBA::BAD_OPERATION CORBA_BAD_OPERATION;
typedef CORBA::TRANSIENT CORBA_TRANSIENT;
typedef CORBA::COMM_FAILURE CORBA_COMM_FAILURE;

// Options of the ORB that the process sets besides the command line, as
// (name without "-ORB", value) pairs, such as ("endPoint", "giop:unix:/p").
using OrbOptions = std::vector<std::pair<std::string, std::string>>;

// Initialises the ORB with an argument vector of "-ORB" options: "-ORBthreaded"
// is dropped (the ORB is always threaded) and "-ORBconfig" becomes
// "-ORBconfigFile". The identifier and the version text are not the ORB's
// business. Nil when the ORB refuses (its exception is caught).
CORBA::ORB_ptr CORBA_ORB_init(int argc, const char *const *argv, const char *orbId, const char *version,
                              const OrbOptions &options = {});

// Initialises the process's basic object adapter (an empty id names the
// ORB's own). Nil when the ORB refuses.
CORBA::BOA_ptr CORBA_BOA_init(CORBA::ORB_ptr orb, const char *boaId);

// Deactivates the adapter: impl_is_ready returns (or, entered without
// blocking, has nothing more to serve). The adapter's own deactivation is not
// implemented by this ORB; its shutdown is, but inside an upcall it would
// hold back that upcall's reply, so callers run it on a thread that serves no
// request. Requests in progress end first, their replies sent. Raises the
// ORB's exceptions.
void deactivate_impl(CORBA::BOA_ptr boa, CORBA::ImplementationDef_ptr impl);

// Destroys the adapter made by CORBA_BOA_init and releases it.
void destroyBoa(CORBA::BOA_ptr boa);

// Ends an ORB in the order this ORB requires (any adapter still there
// destroyed, shutdown waiting for requests, destroy) and releases it.
void destroyOrb(CORBA::ORB_ptr orb);

// Wide strings of the interface. A new string of the ORB's allocator (null
// gives ""); the units one by one.
CORBA::WChar *toCorbaWString(const char16_t *text);
// The UTF-16 text of an interface string (null gives ""); a character above
// 0xFFFF from another ORB becomes a surrogate pair.
SWideString fromCorbaWString(const CORBA::WChar *text);

// Multibyte text of the ANSI code page to an interface string (null gives
// ""); null when the text has an invalid character.
CORBA::WChar *ansiToCorbaWString(const char *text);
// An interface string to multibyte text; false when a character has no exact form.
bool corbaWStringToAnsi(const CORBA::WChar *text, SAnsiString &out);
