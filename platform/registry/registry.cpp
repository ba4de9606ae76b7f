#include "platform/registry/registry.h"

#include "platform/win32/win32_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <string>
#include <unordered_map>
#include <vector>

struct RegValue {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
};

struct RegKeyRecord {
    std::string filePath;
    std::string keyName; // "HKEY_LOCAL_MACHINE\SOFTWARE\..." for the header line
    std::vector<RegValue> values;
    std::unordered_map<std::string, size_t> index; // lower-case name -> place in values
    // A file that was not read whole is never rewritten: the rewrite would
    // keep only what was read.
    bool readWhole = true;
    std::string problem;
};

// A settings file is a few kilobytes; anything far larger is not one of ours.
static const long kMaxFileSize = 1 << 20;

static bool IsRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER; }

static int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses a quoted text at p (p at the opening quote); escapes \\ and \".
// Returns the character after the closing quote, or null when unterminated.
static const char *ParseQuoted(const char *p, const char *end, std::string &out)
{
    if (p >= end || *p != '"') return nullptr;
    for (p++; p < end; p++) {
        if (*p == '"') return p + 1;
        if (*p == '\\') {
            if (++p >= end) return nullptr;
        }
        out.push_back(*p);
    }
    return nullptr;
}

static bool OnlySpaceLeft(const char *p, const char *end)
{
    for (; p < end; p++)
        if (*p != ' ' && *p != '\t') return false;
    return true;
}

static bool ParseLine(const char *p, const char *end, RegValue &value)
{
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    p = ParseQuoted(p, end, value.name);
    if (!p || p >= end || *p != '=') return false;
    // Names are looked up as C strings: one holding a NUL would alias the
    // name before it and be rewritten as something else.
    if (value.name.find('\0') != std::string::npos) return false;
    p++;
    if (p < end && *p == '"') {
        std::string text;
        p = ParseQuoted(p, end, text);
        if (!p || !OnlySpaceLeft(p, end)) return false;
        value.type = REG_SZ;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return true;
    }
    if (end - p >= 6 && std::strncmp(p, "dword:", 6) == 0) {
        p += 6;
        uint32_t v = 0;
        for (int i = 0; i < 8; i++, p++) {
            int d = p < end ? HexDigit(*p) : -1;
            if (d < 0) return false;
            v = (v << 4) | uint32_t(d);
        }
        if (!OnlySpaceLeft(p, end)) return false;
        value.type = REG_DWORD;
        value.data.resize(4);
        std::memcpy(value.data.data(), &v, 4);
        return true;
    }
    if (end - p >= 4 && std::strncmp(p, "hex", 3) == 0) {
        p += 3;
        uint32_t type = REG_BINARY;
        if (*p == '(') {
            type = 0;
            int digits = 0;
            for (p++; p < end && HexDigit(*p) >= 0 && digits < 8; p++, digits++)
                type = (type << 4) | uint32_t(HexDigit(*p));
            if (digits == 0 || p >= end || *p != ')') return false;
            p++;
        }
        if (p >= end || *p != ':') return false;
        p++;
        value.type = type;
        value.data.clear();
        if (OnlySpaceLeft(p, end)) return true;
        for (;;) {
            if (end - p < 2 || HexDigit(p[0]) < 0 || HexDigit(p[1]) < 0) return false;
            value.data.push_back(uint8_t(HexDigit(p[0]) << 4 | HexDigit(p[1])));
            p += 2;
            if (OnlySpaceLeft(p, end)) return true;
            if (*p != ',') return false;
            p++;
        }
    }
    return false;
}

// Names match without regard to case, as strcasecmp does (ASCII only).
static std::string FoldName(const std::string &name)
{
    std::string folded = name;
    for (char &c : folded)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return folded;
}

static RegValue *FindValue(RegKeyRecord *key, const char *name)
{
    auto it = key->index.find(FoldName(name));
    return it == key->index.end() ? nullptr : &key->values[it->second];
}

static RegValue *AddValue(RegKeyRecord *key, RegValue value)
{
    key->index[FoldName(value.name)] = key->values.size();
    key->values.push_back(std::move(value));
    return &key->values.back();
}

static void RemoveLastValue(RegKeyRecord *key)
{
    key->index.erase(FoldName(key->values.back().name));
    key->values.pop_back();
}

static void NotReadWhole(RegKeyRecord *key, const std::string &why)
{
    key->readWhole = false;
    key->values.clear();
    key->index.clear();
    key->problem = "\"" + key->filePath + "\" " + why + "; its settings are not used and it will not be rewritten";
}

static void LoadFile(RegKeyRecord *key)
{
    FILE *f = std::fopen(key->filePath.c_str(), "rb");
    if (!f) {
        NotReadWhole(key, std::string("cannot be read: ") + std::strerror(errno));
        return;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0 && long(text.size()) <= kMaxFileSize)
        text.append(chunk, n);
    int readError = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (readError) {
        NotReadWhole(key, std::string("cannot be read: ") + std::strerror(readError));
        return;
    }
    if (long(text.size()) > kMaxFileSize) {
        NotReadWhole(key, "is larger than " + std::to_string(kMaxFileSize) + " bytes");
        return;
    }

    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        // A last line without its end of line was cut short: ignore it.
        if (nl == std::string::npos) break;
        size_t stop = nl;
        if (stop > start && text[stop - 1] == '\r') stop--;
        RegValue value;
        if (ParseLine(text.data() + start, text.data() + stop, value)) {
            if (RegValue *old = FindValue(key, value.name.c_str()))
                *old = std::move(value);
            else
                AddValue(key, std::move(value));
        }
        start = nl + 1;
    }
}

static void AppendQuoted(std::string &out, const char *p, size_t n)
{
    out.push_back('"');
    for (size_t i = 0; i < n; i++) {
        if (p[i] == '\\' || p[i] == '"') out.push_back('\\');
        out.push_back(p[i]);
    }
    out.push_back('"');
}

// A text fits the quoted form when it ends in its one terminator and holds no
// control characters (which would break the line).
static bool IsPlainText(const RegValue &v)
{
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0) return false;
    for (size_t i = 0; i + 1 < v.data.size(); i++)
        if (v.data[i] < 0x20) return false;
    return true;
}

static std::string Serialise(const RegKeyRecord *key)
{
    std::string out = "[" + key->keyName + "]\n";
    char buf[32];
    for (const RegValue &v : key->values) {
        AppendQuoted(out, v.name.data(), v.name.size());
        out.push_back('=');
        if (v.type == REG_DWORD && v.data.size() == 4) {
            uint32_t d;
            std::memcpy(&d, v.data.data(), 4);
            std::snprintf(buf, sizeof(buf), "dword:%08x", d);
            out += buf;
        } else if (IsPlainText(v)) {
            AppendQuoted(out, reinterpret_cast<const char *>(v.data.data()), v.data.size() - 1);
        } else {
            if (v.type == REG_BINARY)
                out += "hex:";
            else {
                std::snprintf(buf, sizeof(buf), "hex(%x):", v.type);
                out += buf;
            }
            for (size_t i = 0; i < v.data.size(); i++) {
                std::snprintf(buf, sizeof(buf), i ? ",%02x" : "%02x", v.data[i]);
                out += buf;
            }
        }
        out.push_back('\n');
    }
    return out;
}

int32_t RegCreateKeyExA(HKEY root, const char *subKey, uint32_t, const char *, uint32_t, uint32_t,
                        void *, HKEY *result, uint32_t *disposition)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!IsRoot(root) || !subKey) return ERROR_INVALID_PARAMETER;

    std::vector<std::string> parts;
    std::string part;
    for (const char *p = subKey;; p++) {
        if (*p == '\\' || *p == 0) {
            if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos)
                return ERROR_INVALID_PARAMETER;
            parts.push_back(part);
            part.clear();
            if (*p == 0) break;
        } else {
            part.push_back(*p);
        }
    }
    // Everything lives under SOFTWARE; the rest names folders and the file.
    if (parts.size() < 2 || strcasecmp(parts[0].c_str(), "SOFTWARE") != 0) return ERROR_FILE_NOT_FOUND;

    std::string rel;
    for (size_t i = 1; i + 1 < parts.size(); i++) rel += parts[i] + "/";
    char folder[WIN32_PATH_SIZE];
    std::string relFolder = rel.empty() ? std::string(".") : rel.substr(0, rel.size() - 1);
    if (!Win32GetConfigFolder(relFolder.c_str(), folder, sizeof(folder))) return ERROR_ACCESS_DENIED;
    if (!Win32CreateDirectories(folder)) return ERROR_ACCESS_DENIED;

    RegKeyRecord *key = new RegKeyRecord;
    key->filePath = std::string(folder) + "/" + parts.back() + ".reg";
    if (key->filePath.size() >= WIN32_PATH_SIZE) {
        delete key;
        return ERROR_ACCESS_DENIED;
    }
    key->keyName = std::string(root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") +
                   subKey;
    bool existed = access(key->filePath.c_str(), F_OK) == 0;
    if (existed) LoadFile(key);
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = key;
    return ERROR_SUCCESS;
}

int32_t RegQueryValueExA(HKEY key, const char *name, uint32_t *, uint32_t *type, uint8_t *data,
                         uint32_t *dataSize)
{
    if (!key || IsRoot(key)) return ERROR_INVALID_HANDLE;
    RegValue *v = FindValue(key, name ? name : "");
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    uint32_t size = uint32_t(v->data.size());
    if (data) {
        if (!dataSize) return ERROR_INVALID_PARAMETER;
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        if (size) std::memcpy(data, v->data.data(), size);
    }
    if (dataSize) *dataSize = size;
    return ERROR_SUCCESS;
}

int32_t RegSetValueExA(HKEY key, const char *name, uint32_t, uint32_t type, const uint8_t *data,
                       uint32_t dataSize)
{
    if (!key || IsRoot(key)) return ERROR_INVALID_HANDLE;
    if (!data && dataSize) return ERROR_INVALID_PARAMETER;
    if (!key->readWhole) return ERROR_ACCESS_DENIED;
    RegValue *v = FindValue(key, name ? name : "");
    bool added = v == nullptr;
    RegValue before;
    if (added)
        v = AddValue(key, RegValue{name ? name : "", type, {}});
    else
        before = *v;
    v->type = type;
    v->data.assign(data, data + dataSize);
    std::string text = Serialise(key);
    if (!Win32WriteFileAtomic(key->filePath.c_str(), text.data(), text.size())) {
        key->problem = "\"" + key->filePath + "\" cannot be written: " + std::strerror(int(GetLastError()));
        if (added)
            RemoveLastValue(key);
        else
            *v = std::move(before);
        return ERROR_WRITE_FAULT;
    }
    key->problem.clear();
    return ERROR_SUCCESS;
}

int32_t RegCloseKey(HKEY key)
{
    if (!key || IsRoot(key)) return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

const char *RegGetKeyFilePath(HKEY key) { return key && !IsRoot(key) ? key->filePath.c_str() : ""; }

const char *RegGetKeyProblem(HKEY key) { return key && !IsRoot(key) ? key->problem.c_str() : ""; }
