// Generated profiles for the benchmarks, written as they are made (a profile may hold tens of thousands
// of signatures): signature groups of enabled signatures that alert, log the event and drop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// 32 hexadecimal digits, distinct per kind (1 for groups, 2 for signatures) and value.
inline std::string BenchId(uint32_t kind, uint32_t value) {
    char text[33];
    std::snprintf(text, sizeof text, "%08X0000000000000000%08X", kind, value);
    return text;
}

// A content signature's condition: contents differ per signature and never occur in ordinary traffic;
// a third each is searched case-folded (the default), case-sensitively (C) and in the decoded request
// (H). ports: the dest list, or "" for none.
inline std::string BenchContentCondition(uint32_t signature, const std::string& ports) {
    static const char* const kForms[] = {"", " C", " H"};
    std::string number = std::to_string(signature);
    std::string dest = ports.empty() ? "" : ", dest = (" + ports + ")";
    return "rule tcp" + dest + ", content = \"vorlane-bench-" + number + "\"" + kForms[signature % 3] +
           ", msg = \"bench signature " + number + "\"";
}

class BenchProfileWriter {
  public:
    explicit BenchProfileWriter(const std::string& path) : m_out(path, std::ios::binary | std::ios::trunc) {
        m_out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IdsSignatureLib>\n"
                 "  <SerialNumber>VORLANE-BENCH</SerialNumber>\n  <Version>1.1.0</Version>\n"
                 "  <IdsGlobal>\n    <IdsSignatureGroupZone>\n";
    }

    void BeginGroup(uint32_t number, const std::string& name) {
        m_out << "      <IdsSignatureGroup Id=\"" << BenchId(1, number) << "\" Name=\"" << name
              << "\" Description=\"generated\" Severity=\"5\">\n";
    }
    void Signature(uint32_t number, const std::string& name, const std::string& condition) {
        m_out << "        <IdsSignature Enable=\"1\" Id=\"" << BenchId(2, number) << "\" Name=\"" << name
              << "\" Description=\"generated\" Severity=\"5\" HostType=\"PASSIVE\">\n"
              << "          <Action Enable=\"1\" Alert=\"1\" LogEvent=\"1\" LogRawTraffic=\"0\" "
                 "PacketProcess=\"DROP\"/>\n"
              << "          <IdsTrafficCondition>" << condition
              << "</IdsTrafficCondition>\n        </IdsSignature>\n";
    }
    void EndGroup() { m_out << "      </IdsSignatureGroup>\n"; }

    // Closes the profile; false when any of it could not be written.
    bool Finish() {
        m_out << "    </IdsSignatureGroupZone>\n  </IdsGlobal>\n</IdsSignatureLib>\n";
        m_out.close();
        return static_cast<bool>(m_out);
    }

  private:
    std::ofstream m_out;
};
