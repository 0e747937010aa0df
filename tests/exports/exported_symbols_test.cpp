// libvorlane.so exports the entry points and the public value types, and nothing of the internals;
// libvorlane-xml.so exports the XML profile store's two classes.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "vorlane/vorlane.h"

namespace {

// Runs nm on a built shared library and holds the demangled names in its dynamic symbol table
// against two lists: prefixes that have to be there, and a pattern that each name has to match.
// ExportedSymbols collects the names and Contains looks for the required ones, while the regular
// expressions reject the rest, so a lost export and a leaked one both fail. The last test works
// from the host's side instead: it uses the value types directly and catches an exception thrown
// inside the library.
std::vector<std::string> ExportedSymbols(const char* library = "libvorlane.so") {
    const std::string command =
        std::string("nm -D --defined-only -C ") + VORLANE_BINARY_DIR + "/" + library + " 2>/dev/null";
    std::vector<std::string> symbols;
    FILE* pipe = popen(command.c_str(), "r");
    // A failed start gives the same empty list as an nm that printed nothing, its error text being
    // discarded. The tests therefore assert a non-empty list first; the pattern loop would pass
    // over an empty one.
    if (pipe == nullptr) return symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // "<address> <type> <name>"
        const size_t second = text.find(' ', text.find(' ') + 1);
        // Demangled names contain spaces, so the name is everything after the second one:
        // "0000000000001139 T Foo(int, char)" gives "Foo(int, char)". A line with fewer than two
        // spaces is skipped.
        if (second != std::string::npos) symbols.push_back(text.substr(second + 1));
    }
    pclose(pipe);
    return symbols;
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
// The "(" that ends the function entries matters: without it VorlaneLintRuleTextIpv6 would satisfy
// VorlaneLintRuleText.
bool Contains(const std::vector<std::string>& symbols, const std::string& prefix) {
    for (const std::string& s : symbols)
        if (s.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(ExportedSymbols, EntryPointsAndValueTypesOnly) {
    const std::vector<std::string> symbols = ExportedSymbols();
    ASSERT_FALSE(symbols.empty()) << "nm found no symbols";
    for (const char* entry :
         {"TavCreateTrafficPipeEx_IDS(", "TavDeleteTrafficPipeEx_IDS(",   "IdsSetDebugOutput(",
          "IdsSetEventOutput(",          "VorlaneGetMatchInfo(",          "VorlaneProfileRules(",
          "VorlaneRuleProfileOf(",       "VorlaneSetMatchTrace(",         "VorlaneSetMatchTraceWalk(",
          "VorlaneLintRuleText(",        "VorlaneGetRuleSignature(",      "VorlaneGetTestInfo(",
          "VorlaneShareConfiguration(",  "VorlaneResetActivation(",       "VorlaneGetConfigResult(",
          "VorlaneSetIpv6Inspection(",   "VorlaneSetLocalIpv6Addresses(", "VorlaneGetMatchAddresses(",
          "VorlaneGetIpv6Counters(",     "VorlaneLintRuleTextIpv6(",      "CInlineString::Append(",
          "CWexException::Dump(",        "typeinfo for CWexException"}) {
        EXPECT_TRUE(Contains(symbols, entry)) << entry;
    }
    // Besides the functions this admits the version name VORLANE_1 itself and an optional
    // "@@VORLANE_1" after a symbol. A new entry point has to be added here as well as to the list
    // above.
    const std::regex allowed(
        R"(^(VORLANE_1|(TavCreateTrafficPipeEx_IDS|TavDeleteTrafficPipeEx_IDS|IdsSetDebugOutput|IdsSetEventOutput|TavCreateIdsSignatureLib|TavDeleteIdsSignatureLib|VorlaneGetMatchInfo|VorlaneProfileRules|VorlaneRuleProfileOf|VorlaneSetMatchTrace|VorlaneSetMatchTraceWalk|VorlaneGetRuleSignature|VorlaneGetTestInfo|VorlaneLintRuleText|VorlaneShareConfiguration|VorlaneResetActivation|VorlaneGetConfigResult|VorlaneSetIpv6Inspection|VorlaneSetLocalIpv6Addresses|VorlaneGetMatchAddresses|VorlaneGetIpv6Counters|VorlaneLintRuleTextIpv6)\(.*|CInlineString::.*|CWexException::.*|(typeinfo|typeinfo name|vtable) for (CInlineString|CWexException\*?))(@@VORLANE_1)?$)");
    for (const std::string& s : symbols)
        EXPECT_TRUE(std::regex_match(s, allowed)) << "unexpected export: " << s;
}

#if defined(VORLANE_HAS_XML_LIBRARY)
TEST(ExportedSymbols, TheXmlStoreLibraryExportsItsTwoClassesOnly) {
    const std::vector<std::string> symbols = ExportedSymbols("libvorlane-xml.so");
    ASSERT_FALSE(symbols.empty()) << "nm found no symbols";
    for (const char* entry : {"CXmlProfileStore::LoadFile(", "CXmlProfileStore::GetElementText(",
                              "XmlProfileError::XmlProfileError(", "typeinfo for XmlProfileError"}) {
        EXPECT_TRUE(Contains(symbols, entry)) << entry;
    }
    const std::regex allowed(
        R"(^(VORLANE_XML_1|(CXmlProfileStore::.*|XmlProfileError::.*|(typeinfo|typeinfo name|vtable) for (CXmlProfileStore|XmlProfileError))(@@VORLANE_XML_1)?)$)");
    for (const std::string& s : symbols)
        EXPECT_TRUE(std::regex_match(s, allowed)) << "unexpected export: " << s;
}
#endif

TEST(ExportedSymbols, HostCanUseValueTypesThroughTheLibrary) {
    CInlineString text("host");
    text.Append(" text");
    // Adding a number appends its decimal digits to a copy: text stays "host text", as the reason
    // in the record below shows.
    EXPECT_STREQ((text + 7).c_str(), "host text7");
    CWexException record(text, 0, "Vorlane", 1, "WexException");
    EXPECT_STREQ(record.Dump(0).c_str(),
                 "=======EXCEPTION: WexException ==== \nReason Code: 0, Reason:host text");
    ITavTrafficPipeEx_IDS* pipe = TavCreateTrafficPipeEx_IDS(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(pipe, nullptr);
    try {
        // The exception is thrown as a pointer, so the handler catches a pointer and has to
        // release the object with Delete.
        pipe->UseNewConfig(nullptr);
        FAIL() << "no throw";
    } catch (CWexException* e) {  // caught across the library boundary
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->reason.c_str(), "Vorlane : UseNewConfig --- plib is NULL");
        e->Delete();
    }
    TavDeleteTrafficPipeEx_IDS(pipe);
}

}  // namespace
