// VHQuorvel: the request library that the ERP names in its "ValeHarbor1.0"
// requests. Each request function maps one request onto the job portal's KG
// entries (qkjobportal, linked) and answers through the reply callback;
// getDLLPath and getFilename serve the service. The library exports exactly
// these ten functions.
//
// Settings: HKLM "SOFTWARE\Kelm\Vuvo Kelm Server\VHQuorvel" (the registry
// functions of vhreg.h):
//   DllPath         folder the service adds to its library search; default
//                   the library's own folder
//   TempDir         folder of the received files; default "qkvh" (0700, ours)
//                   under the platform's temporary folder; "" for none
//   RemoveTempFile  DWORD, 1 (written back when missing): a request that
//                   succeeded removes its received file; a failed one keeps it
//   MaxKeptMB       DWORD, 1024: MiB that the files kept by failed requests
//                   (made read-only) may have together; the oldest go first,
//                   and a file larger than that alone is not kept
// A setting of another type is reported as a warning event of the service's
// source and its default used; a RemoveTempFile of another type keeps the file.
//
// Replies: a result reply holds the portal status as text, the portal's
// message text of it, and an extra text when the request has one; its status
// is 0 and its kind normal for 2000, else -1 and an error reply (which the
// service also writes to the event log). ProcessXML answers its viewer URL
// and ListTemplates the titles, each with status 0. No reply carries a file.
#pragma once

#include "vhcall.h"

#if defined(QK_BUILDING_VHQUORVEL)
#define VHQUORVEL_API extern "C" __attribute__((visibility("default")))
#else
#define VHQUORVEL_API extern "C"
#endif

inline constexpr const char *kVhQuorvelSubkey = "VHQuorvel";
// The folder below the platform's temporary folder when TempDir is missing.
inline constexpr const char *kVhDefaultTempFolder = "qkvh";
// Received files are "<TempDir>/k2q<nine digits>.xml".
inline constexpr const char *kVhReceivedPrefix = "k2q";

// [0] template title ("NULL": ""), [1] user, [2] printer ("NULL" or "":
// none); the received file is the ERP's XML report. KGProcessXML, then
// KGDistributeURL of its result for the configured viewer: the URL. On a
// failure the result reply of the failed call, with the test conversion's
// diagnosis, " filename:" and the received file's path as extra text.
VHQUORVEL_API int ProcessXML(VHWorkerData *context, const char *fileName, ParamP *parameters,
                             PReturnResponse reply);
// No parameters: the template titles.
VHQUORVEL_API int ListTemplates(VHWorkerData *context, const char *fileName, ParamP *parameters,
                                PReturnResponse reply);
// [0] title, [1] description, [2] replace flag (a number); the received file
// is the template report.
VHQUORVEL_API int AddTemplate(VHWorkerData *context, const char *fileName, ParamP *parameters,
                              PReturnResponse reply);
// [0], [1] read, not used: the result reply of 2000. Secure URLs keep a
// worker connected, which a request of its own cannot hand back.
VHQUORVEL_API int SecureURL(VHWorkerData *context, const char *fileName, ParamP *parameters,
                            PReturnResponse reply);
// [0] read, not used: this library issues no handles, so none is released
// (the portal answers 2002).
VHQUORVEL_API int ReleaseURL(VHWorkerData *context, const char *fileName, ParamP *parameters,
                             PReturnResponse reply);
// [0] user, [1] password.
VHQUORVEL_API int AddUser(VHWorkerData *context, const char *fileName, ParamP *parameters,
                          PReturnResponse reply);
// [0] user, [1] its password, [2] the new password: the user logs on and
// changes its own password.
VHQUORVEL_API int ChangePassword(VHWorkerData *context, const char *fileName, ParamP *parameters,
                                 PReturnResponse reply);
// [0] template title ("NULL": ""), [1], [2] read, not used; the received
// file is an XML report: the test conversion's result reply, with its
// message as extra text also on success.
VHQUORVEL_API int VerifyXML(VHWorkerData *context, const char *fileName, ParamP *parameters,
                            PReturnResponse reply);

// Writes DllPath (at most 511 bytes) or the library's own folder; 0.
VHQUORVEL_API int getDLLPath(char *folder);
// Creates a new empty file (0600) for the request's file and writes its path
// (at most 1023 bytes); 0, or -2 when none could be made, with the text the
// service raises in name: "Cannot open file name on server: <path>: <reason>".
VHQUORVEL_API int getFilename(char *name);
