// Names that the actions and the installation package share: the feature
// keys that the feature-list actions select, and the enterprise product's
// server services whose command lines an upgrade carries over.
#pragma once

// Feature keys, one per role.
#define QK_FEATURE_MSDE "MSDE"
#define QK_FEATURE_CENTRAL_SERVER "CentralServer"
#define QK_FEATURE_WEB_COMPONENT_SERVER "WebComponentServer"
#define QK_FEATURE_CACHE_SERVER "CacheServer"
#define QK_FEATURE_WEB_CONNECTOR "WebConnector"
#define QK_FEATURE_HELP_FILES "HelpFiles"
#define QK_FEATURE_INPUT_FILE_SERVER "InputFileServer"
#define QK_FEATURE_OUTPUT_FILE_SERVER "OutputFileServer"
#define QK_FEATURE_JOB_SERVER "JobServer"
#define QK_FEATURE_PAGE_SERVER "PageServer"
#define QK_FEATURE_EVENT_SERVER "EventServer"
#define QK_FEATURE_DATA_ACCESS "DataAccess"
// The report application server edition.
#define QK_FEATURE_WEB_SERVER_COMPONENTS "WebServerComponents"
#define QK_FEATURE_REPORT_APP_SERVER "ReportAppServer"
#define QK_FEATURE_CENTRAL_SERVER_COMPONENTS "CentralServerComponents"
#define QK_FEATURE_REPORT_DESIGN_WIZARD "ReportDesignWizard"
#define QK_FEATURE_REPORT_APP_SDK "ReportAppSDK"

// One server service of the enterprise product: its service name, the
// subkey of HKLM\SOFTWARE\Quorvel Zadivurav\8.5 that holds its InstallPath,
// and the private property (lower case, so no user can set it on the
// command line of an elevated install) that carries its options to the
// deferred upgrade action, whose CustomActionData joins the first seven
// with '|' in this order.
struct QkServerService {
    const char *service;
    const char *kind;
    const char *property;
};

inline constexpr QkServerService kQkServerServices[8] = {
    {"QuorvelZPS", "Central Server", "qezpscmdline"},
    {"QuorvelJobServer", "Job Server", "qejobcmdline"},
    {"QuorvelPageServer", "Page Server", "qepagecmdline"},
    {"QuorvelCacheServer", "Cache Server", "qecachecmdline"},
    {"QuorvelWebCompServer", "Web Component Server", "qewcscmdline"},
    {"QuorvelInputFileServer", "Input File Server", "qeinputcmdline"},
    {"QuorvelOutputFileServer", "Output File Server", "qeoutputcmdline"},
    {"QuorvelEventServer", "Event Server", "qeeventcmdline"},
};
