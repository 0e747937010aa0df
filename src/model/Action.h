// CAction: what the engine does when a signature matches (packet decision, logging and notification
// flags), with its profile element "Action", copy and dump.
#pragma once

#include <cstdint>

#include "model/marked.h"
#include "vorlane/ids_signature.h"

// Holds one action as pairs of value and mark, and moves it between a profile element, another
// IAction and a text dump. A mark says that the value was given rather than defaulted; it decides
// what is exported and what a getter answers. Import and CopyFrom replace the whole state, so
// values set before them are lost.
class CAction : public IAction {
  public:
    CAction();
    ~CAction() override = default;

    void Reset() override;
    void Export(IProfileDM* profile, DmHandle parent) override;
    void Import(IProfileDM* profile, DmHandle element) override;
    IAction* CreateNew() override;
    // Reads the source only through IAction, so it need not be a CAction; null throws.
    void CopyFrom(IAction* other) override;
    CInlineString Dump() override;

    void SetAlert(int32_t value) override;
    int32_t GetAlert(int32_t* value) override;
    void SetEnable(int32_t value) override;
    int32_t GetEnable(int32_t* value) override;
    void SetLogEvent(int32_t value) override;
    int32_t GetLogEvent(int32_t* value) override;
    void SetLogRawTraffic(int32_t value) override;
    int32_t GetLogRawTraffic(int32_t* value) override;
    void SetPacketProcess(int32_t value) override;
    int32_t GetPacketProcess(int32_t* value) override;
    void SetEnableConfirmOnceButton(int32_t value) override;
    int32_t GetEnableConfirmOnceButton(int32_t* value) override;
    void SetNotification(int32_t value) override;
    int32_t GetNotification(int32_t* value) override;
    void SetEnableNotificationOnceButton(int32_t value) override;
    int32_t GetEnableNotificationOnceButton(int32_t* value) override;

  private:
    // Throws badValueMessage after resetting the whole action, not only the given field.
    void ImportFlag(IProfileDM* profile, DmHandle element, const char* name, Marked<int32_t>* field,
                    const char* badValueMessage);
    void ImportPacketProcess(IProfileDM* profile, DmHandle element);
    void ExportFlag(IProfileDM* profile, DmHandle own, const char* name, const Marked<int32_t>& field);
    void ExportPacketProcess(IProfileDM* profile, DmHandle own);

    // Code that changes a field on behalf of a caller or a profile must set the mark too, or
    // Export and CopyFrom skip the value.
    Marked<int32_t> m_enable;
    Marked<int32_t> m_alert;
    Marked<int32_t> m_logEvent;
    Marked<int32_t> m_logRawTraffic;
    Marked<int32_t> m_packetProcess;
    Marked<int32_t> m_confirmOnceButton;
    Marked<int32_t> m_notification;
    Marked<int32_t> m_notificationOnceButton;
};
