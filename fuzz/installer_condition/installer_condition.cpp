// Conditions of the installer stand-in: each input is a condition text,
// evaluated against a few properties, an environment variable and component
// and feature states. The result must be one of the four answers; nesting
// of any depth must end in an answer, not a crash.
#include "fuzzsupport.h"

#include "msicondition.h"

#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::map<std::string, std::string> properties{
        {"Count", "42"}, {"Name", "Quorvel"}, {"Negative", "-7"}, {"Installed", "1"}, {"Empty", ""}};
    qkmsi::ConditionContext context;
    context.property = [](const std::string &name) {
        auto it = properties.find(name);
        return it == properties.end() ? std::string() : it->second;
    };
    context.environment = [](const std::string &name) {
        return name == "PATH" ? std::string("/bin") : std::string();
    };
    context.state = [](char prefix, const std::string &name) -> std::optional<int> {
        if (name == "Core")
            return prefix == '$' || prefix == '&' ? 3 : 2;
        return std::nullopt;
    };
    std::string text(reinterpret_cast<const char *>(data), size);
    MSICONDITION result = qkmsi::evaluateCondition(text, context);
    if (result < MSICONDITION_FALSE || result > MSICONDITION_ERROR)
        __builtin_trap();
    return 0;
}
