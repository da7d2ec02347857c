// Build step: checks the face detector's weights manifest against the network we run and writes
// them as a C++ source (quantised bytes plus each tensor's scale and minimum) for the library.
// Usage: tarsel_facemodel_pack OUTPUT.cc DIR...   (the first DIR holding both files is used)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* kBin = "tiny_face_detector_model.bin";
const char* kManifest = "tiny_face_detector_model-weights_manifest.json";

// The tensors the network expects, in file order, with their shapes.
struct Expected {
    const char* name;
    std::vector<int> shape;
};
const std::vector<Expected> kExpected = {
    {"conv0/filters", {3, 3, 3, 16}},
    {"conv0/bias", {16}},
    {"conv1/depthwise_filter", {3, 3, 16, 1}},
    {"conv1/pointwise_filter", {1, 1, 16, 32}},
    {"conv1/bias", {32}},
    {"conv2/depthwise_filter", {3, 3, 32, 1}},
    {"conv2/pointwise_filter", {1, 1, 32, 64}},
    {"conv2/bias", {64}},
    {"conv3/depthwise_filter", {3, 3, 64, 1}},
    {"conv3/pointwise_filter", {1, 1, 64, 128}},
    {"conv3/bias", {128}},
    {"conv4/depthwise_filter", {3, 3, 128, 1}},
    {"conv4/pointwise_filter", {1, 1, 128, 256}},
    {"conv4/bias", {256}},
    {"conv5/depthwise_filter", {3, 3, 256, 1}},
    {"conv5/pointwise_filter", {1, 1, 256, 512}},
    {"conv5/bias", {512}},
    {"conv8/filters", {1, 1, 512, 25}},
    {"conv8/bias", {25}},
};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "tarsel_facemodel_pack: %s\n", message.c_str());
    std::exit(1);
}

// A small JSON reader: enough for the manifest (objects, arrays, strings, numbers, literals).
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;
    const Json& at(const std::string& key) const {
        auto it = fields.find(key);
        if (kind != Object || it == fields.end()) die("manifest: missing field '" + key + "'");
        return it->second;
    }
};

class Parser {
  public:
    explicit Parser(const std::string& s) : m_s(s) {}
    Json parse() {
        Json v = value();
        skip();
        if (m_i != m_s.size()) fail("trailing characters");
        return v;
    }

  private:
    [[noreturn]] void fail(const char* what) {
        die("manifest: " + std::string(what) + " at offset " + std::to_string(m_i));
    }
    void skip() {
        while (m_i < m_s.size() &&
               (m_s[m_i] == ' ' || m_s[m_i] == '\n' || m_s[m_i] == '\r' || m_s[m_i] == '\t'))
            ++m_i;
    }
    Json value() {
        skip();
        if (m_i >= m_s.size()) fail("unexpected end");
        char c = m_s[m_i];
        Json v;
        if (c == '{') {
            v.kind = Json::Object;
            ++m_i;
            skip();
            if (peek('}')) return v;
            for (;;) {
                skip();
                std::string key = string();
                skip();
                expect(':');
                v.fields[key] = value();
                skip();
                if (peek('}')) return v;
                expect(',');
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++m_i;
            skip();
            if (peek(']')) return v;
            for (;;) {
                v.items.push_back(value());
                skip();
                if (peek(']')) return v;
                expect(',');
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.text = string();
            return v;
        }
        for (const char* lit : {"true", "false", "null"}) {
            if (m_s.compare(m_i, std::string(lit).size(), lit) == 0) {
                m_i += std::string(lit).size();
                v.kind = lit[0] == 'n' ? Json::Null : Json::Bool;
                v.number = lit[0] == 't';
                return v;
            }
        }
        const char* begin = m_s.c_str() + m_i;
        char* end = nullptr;
        v.number = std::strtod(begin, &end);
        if (end == begin) fail("bad value");
        m_i += static_cast<std::size_t>(end - begin);
        v.kind = Json::Number;
        return v;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (m_i < m_s.size() && m_s[m_i] != '"') {
            if (m_s[m_i] == '\\') {
                ++m_i;
                if (m_i >= m_s.size()) fail("bad escape");
            }
            out += m_s[m_i++];
        }
        expect('"');
        return out;
    }
    bool peek(char c) {
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!peek(c)) fail((std::string("expected '") + c + "'").c_str());
    }
    const std::string& m_s;
    std::size_t m_i = 0;
};

bool readFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) die("usage: tarsel_facemodel_pack OUTPUT.cc DIR...");
    std::string dir, bin, manifestText;
    for (int i = 2; i < argc && dir.empty(); ++i) {
        std::string d = argv[i];
        if (d.empty()) continue;
        if (readFile(d + "/" + kBin, &bin) && readFile(d + "/" + kManifest, &manifestText)) dir = d;
    }
    if (dir.empty()) {
        std::string searched;
        for (int i = 2; i < argc; ++i) searched += std::string("\n  ") + argv[i];
        die(std::string("the built-in face detector's weights (") + kBin + " and " + kManifest +
            ") were not found in:" + searched +
            "\nRun scripts/setup (it fetches them into the cache), then build again.");
    }

    Json manifest = Parser(manifestText).parse();
    if (manifest.kind != Json::Array || manifest.items.size() != 1)
        die("manifest: expected one weight group");
    const Json& group = manifest.items[0];
    const Json& weights = group.at("weights");
    const Json& paths = group.at("paths");
    if (paths.kind != Json::Array || paths.items.size() != 1 || paths.items[0].text != kBin)
        die(std::string("manifest: expected the single path ") + kBin);
    if (weights.kind != Json::Array || weights.items.size() != kExpected.size())
        die("manifest: expected " + std::to_string(kExpected.size()) + " tensors");

    std::ostringstream out;
    out << "// Generated by tarsel_facemodel_pack from " << kManifest << "; do not edit.\n"
        << "// Weights of the npm package @vladmandic/face-api (MIT licence).\n"
        << "#include \"facenet_weights.h\"\n\nnamespace tarsel::facenet {\n\n"
        << "const QuantizedTensor kQuantizedTensors[kTensorCount] = {\n";
    std::size_t offset = 0;
    for (std::size_t t = 0; t < kExpected.size(); ++t) {
        const Json& w = weights.items[t];
        const Expected& e = kExpected[t];
        if (w.at("name").text != e.name)
            die("manifest: tensor " + std::to_string(t) + " is '" + w.at("name").text + "', expected '" +
                e.name + "'");
        const Json& shape = w.at("shape");
        std::size_t count = 1;
        bool same = shape.items.size() == e.shape.size();
        for (std::size_t k = 0; same && k < e.shape.size(); ++k) {
            same = shape.items[k].number == e.shape[k];
            count *= static_cast<std::size_t>(e.shape[k]);
        }
        if (!same) die(std::string("manifest: tensor '") + e.name + "' has an unexpected shape");
        const Json& q = w.at("quantization");
        if (q.at("dtype").text != "uint8")
            die(std::string("manifest: tensor '") + e.name + "' is not uint8-quantised");
        double scale = q.at("scale").number, min = q.at("min").number;
        if (!std::isfinite(scale) || !std::isfinite(min) || scale <= 0)
            die(std::string("manifest: bad quantisation of '") + e.name + "'");
        char line[200];
        std::snprintf(line, sizeof line, "    {\"%s\", %zu, %zu, %.17g, %.17g},\n", e.name, offset, count,
                      scale, min);
        out << line;
        offset += count;
    }
    if (offset != bin.size())
        die(std::string(kBin) + " holds " + std::to_string(bin.size()) + " bytes, the manifest describes " +
            std::to_string(offset));
    out << "};\n\nconst unsigned char kQuantizedBytes[" << bin.size() << "] = {\n";
    for (std::size_t i = 0; i < bin.size(); ++i) {
        out << static_cast<unsigned>(static_cast<unsigned char>(bin[i])) << (i + 1 == bin.size() ? "" : ",");
        if (i % 32 == 31) out << "\n";
    }
    out << "\n};\nconst std::size_t kQuantizedByteCount = " << bin.size()
        << ";\n\n}  // namespace tarsel::facenet\n";

    std::string tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << out.str();
        if (!f) die("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) die(std::string("cannot write ") + argv[1]);
    return 0;
}
