// A JSON Schema check of the few keywords the CLI's schemas use: type, const, enum, pattern,
// minLength, minimum, maximum, required, properties, additionalProperties (false), oneOf and $ref to
// "#/definitions/NAME". Answers "" for a valid document, else where and why it is not.
#pragma once

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

// Walks a schema and a value side by side and returns the first mismatch as text, with an empty
// string meaning valid. Validate starts Check at the root under the path "$"; Check resolves a
// reference, tests the keywords on the value and hands an object to CheckObject, which calls Check
// again for each member that has a schema. The path grows on the way down, as in
// "$.alert.severity", and a reason travels back up unchanged except inside oneOf. The root schema
// is kept because references at any depth look up their definitions in it.
class JsonSchemaCheck {
  public:
    explicit JsonSchemaCheck(nlohmann::json schema) : m_root(std::move(schema)) {}

    std::string Validate(const nlohmann::json& value) const { return Check(m_root, value, "$"); }

  private:
    static bool HasType(const nlohmann::json& value, const std::string& type) {
        if (type == "object") return value.is_object();
        if (type == "array") return value.is_array();
        if (type == "string") return value.is_string();
        if (type == "integer") return value.is_number_integer();
        if (type == "number") return value.is_number();
        if (type == "boolean") return value.is_boolean();
        if (type == "null") return value.is_null();
        // A type name not listed above matches nothing, so a misspelled type in a schema rejects
        // the value instead of letting it pass.
        return false;
    }

    // The target replaces the referring schema, so keywords beside "$ref" are not looked at.
    // "#/definitions/alert" loses its 14-character prefix and looks up "alert"; at() throws if
    // that definition does not exist.
    const nlohmann::json& Resolve(const nlohmann::json& schema) const {
        if (!schema.contains("$ref")) return schema;
        const std::string prefix = "#/definitions/";
        return m_root.at("definitions").at(schema["$ref"].get<std::string>().substr(prefix.size()));
    }

    std::string Check(const nlohmann::json& given, const nlohmann::json& value, const std::string& at) const {
        const nlohmann::json& schema = Resolve(given);
        if (schema.contains("oneOf")) {
            int valid = 0;
            std::string reasons;
            // Every option is tried even after one fits, because two fits are as wrong as none. An
            // option that fits adds an empty " []" to the reasons.
            for (const nlohmann::json& option : schema["oneOf"]) {
                std::string reason = Check(option, value, at);
                valid += reason.empty() ? 1 : 0;
                reasons += " [" + reason + "]";
            }
            if (valid != 1) return at + ": matches " + std::to_string(valid) + " of oneOf:" + reasons;
        }
        if (schema.contains("type")) {
            bool any = false;
            const nlohmann::json& types = schema["type"];
            if (types.is_array()) {
                for (const auto& type : types) any = any || HasType(value, type);
            } else {
                any = HasType(value, types);
            }
            if (!any) return at + ": not of type " + types.dump();
        }
        if (schema.contains("const") && value != schema["const"])
            return at + ": not " + schema["const"].dump();
        if (schema.contains("enum")) {
            bool found = false;
            for (const auto& option : schema["enum"]) found = found || option == value;
            if (!found) return at + ": " + value.dump() + " not in " + schema["enum"].dump();
        }
        if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            if (schema.contains("minLength") && text.size() < schema["minLength"].get<size_t>())
                return at + ": shorter than " + schema["minLength"].dump();
            // regex_search accepts a match anywhere in the text, so a pattern needs ^ and $ to
            // bind the whole string.
            if (schema.contains("pattern") &&
                !std::regex_search(text, std::regex(schema["pattern"].get<std::string>())))
                return at + ": \"" + text + "\" does not match " + schema["pattern"].dump();
        }
        if (value.is_number()) {
            // Both bounds are inclusive: a value equal to the minimum or maximum passes.
            if (schema.contains("minimum") && value.get<double>() < schema["minimum"].get<double>())
                return at + ": below " + schema["minimum"].dump();
            if (schema.contains("maximum") && value.get<double>() > schema["maximum"].get<double>())
                return at + ": above " + schema["maximum"].dump();
        }
        if (value.is_object()) return CheckObject(schema, value, at);
        return "";
    }

    std::string CheckObject(const nlohmann::json& schema, const nlohmann::json& value,
                            const std::string& at) const {
        if (schema.contains("required")) {
            for (const auto& key : schema["required"])
                if (!value.contains(key.get<std::string>())) return at + ": no " + key.get<std::string>();
        }
        const nlohmann::json properties = schema.value("properties", nlohmann::json::object());
        const auto additional = schema.find("additionalProperties");
        // The literal false alone closes the object; without it, keys outside properties are
        // accepted unchecked.
        const bool closed = additional != schema.end() && *additional == nlohmann::json(false);
        for (const auto& [key, member] : value.items()) {
            if (properties.contains(key)) {
                if (std::string reason = Check(properties[key], member, at + "." + key); !reason.empty())
                    return reason;
            } else if (closed) {
                return at + ": unexpected key " + key;
            }
        }
        return "";
    }

    nlohmann::json m_root;
};
