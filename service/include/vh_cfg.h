// CVh_cfg: the request service's settings, DWORD values DebugLevel and
// ListeningPort under HKLM "SOFTWARE\Kelm\Vuvo Kelm Server\ServerMain".
// Exported by vh_cfg.so.
#pragma once

#define VH_CFG_API __attribute__((visibility("default")))

class VH_CFG_API CVh_cfg {
  public:
    // Reads the settings (GetParametersFromRegistry).
    CVh_cfg();
    CVh_cfg(const CVh_cfg &other) = default;
    CVh_cfg &operator=(const CVh_cfg &other);

    // Sets the defaults (debug level 0, port 7688), then reads both values; a
    // value that is missing is written back with its default. A value that is
    // no DWORD is left as it is and its default used (for DebugLevel with a
    // warning event; the service refuses such a ListeningPort at its start).
    void GetParametersFromRegistry();
    // Writes both values, creating the key when needed.
    void SetParametersToRegistry();

    int getDebugLevel() const { return debugLevel_; }
    int getListeningPort() const { return listeningPort_; }
    void setDebugLevel(int level) { debugLevel_ = level; }
    void setListeningPort(int port) { listeningPort_ = port; }

    static constexpr int kDefaultDebugLevel = 0;
    static constexpr int kDefaultListeningPort = 7688;

  private:
    int debugLevel_ = kDefaultDebugLevel;
    int listeningPort_ = kDefaultListeningPort;
};
