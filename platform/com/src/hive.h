// The in-memory tree of a registry hive and its text form (docs/formats/registry.md). Internal.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "com/types.h"

namespace com::detail {

// Key names compare without regard to ASCII case.
struct CaseLess {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};
bool caseEqual(std::string_view a, std::string_view b);

struct RegValue {
    std::string name;  // empty: the key's default value
    DWORD type = 0;
    std::string data;  // the bytes exactly as set
};

struct RegNode {
    std::string name;              // as first created
    std::vector<RegValue> values;  // in creation order; names unique without regard to case
    std::map<std::string, std::unique_ptr<RegNode>, CaseLess> children;

    RegValue* findValue(std::string_view valueName);
    RegNode* child(std::string_view childName) const;
};

// Limits shared by the parser and the API: deeper paths or longer names are refused.
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

// A key name component is non-empty, at most kMaxKeyNameLength bytes, without "\" or control characters.
bool validKeyName(std::string_view name);

struct HiveParseError {
    int line = 0;  // 1-based; 0 when the error is about the whole file
    std::string message;
};

// Parses the text form into root (replacing its content). False, with the first error, when the text
// is not a complete hive; root is then left empty.
bool parseHive(std::string_view text, RegNode& root, HiveParseError& error);
std::string serializeHive(const RegNode& root);

}  // namespace com::detail
