// Writes a synthetic V-Ray scene of about SIZE_MB megabytes for the scan
// benchmark: node blocks with indented properties, a few thousand bitmap
// file= paths in a few hundred folders (quoted and unquoted, some with
// non-ASCII names, some Windows paths), parts with CR LF line ends, and long
// hex geometry lines holding about 80% of the bytes. The same arguments give
// the same file.
//
//   gen_scene_tool OUT_PATH SIZE_MB [--candidate-dense | --asset-lines | --short-lines]
//
// --candidate-dense: about 4% of the lines begin like a keyword
// (filter_type=, filter_blur=, shadows=) and some 100,000 file= lines a GiB
// name 3,000 distinct assets, among about 8 million lines a GiB; geometry
// still holds 80% of the bytes.
// --asset-lines: almost every line is a file= line, naming 6,000 distinct
// assets.
// --short-lines: the node blocks without geometry: every line is short
// (about 40 million lines a GiB).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string_view>
#include <string>
#include <vector>

namespace {

constexpr double GEOMETRY_SHARE = 0.8;
constexpr int FOLDER_COUNT = 300;
constexpr int FILE_COUNT = 6000;
// One bitmap node per this many bytes: about 8000 in a 1 GiB scene.
constexpr std::uint64_t BYTES_PER_BITMAP = 128 * 1024;

enum class Kind { GENERATED, CANDIDATE_DENSE, ASSET_LINES, SHORT_LINES };

// Candidate-dense scenes: distinct assets, and one bitmap node per this many
// bytes (about 100,000 file= lines in a GiB).
constexpr int DENSE_FILE_COUNT = 3000;
constexpr std::uint64_t DENSE_BYTES_PER_BITMAP = 10 * 1024;

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

class SceneWriter {
 public:
  SceneWriter(std::FILE* file, std::uint64_t target_bytes, Kind kind)
      : file_(file), target_bytes_(target_bytes), kind_(kind), random_(20240611) {
    std::uniform_int_distribution<int> digit(0, 15);
    hex_pool_.resize(std::size_t{1} << 20);
    for (char& c : hex_pool_) c = "0123456789ABCDEF"[digit(random_)];
    const char* roots[] = {"C:\\projects\\tower\\maps",
                           "Z:/library/textures",
                           "D:\\assets",
                           "/mnt/render/shared/tex",
                           "Z:\\Caf\xc3\xa9 Design\\maps",
                           "C:/Users/\xe5\xb1\xb1\xe7\x94\xb0/\xe7\xb4\xa0\xe6\x9d\x90"};
    for (int i = 0; i < FOLDER_COUNT; ++i) {
      std::string root = roots[i % 6];
      char separator = root.find('\\') != std::string::npos ? '\\' : '/';
      folders_.push_back(root + separator + "set_" + std::to_string(i / 6) + separator +
                         (i % 4 == 0   ? "diffuse"
                          : i % 4 == 1 ? "bump"
                                       : "specular"));
    }
    for (int i = 0; i < FILE_COUNT; ++i) {
      const std::string& folder = folders_[i % FOLDER_COUNT];
      char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
      std::string name = i % 37 == 0 ? "m\xc3\xa4rmor_" : "tex_";
      files_.push_back(folder + separator + name + std::to_string(i) +
                       (i % 3 == 0 ? ".exr" : ".png"));
    }
  }

  void write() {
    settings();
    if (kind_ == Kind::ASSET_LINES) {
      asset_lines();
      return;
    }
    const bool dense = kind_ == Kind::CANDIDATE_DENSE;
    const std::uint64_t bytes_per_bitmap = dense ? DENSE_BYTES_PER_BITMAP : BYTES_PER_BITMAP;
    int node = 0;
    while (written_ < target_bytes_) {
      // Geometry keeps its share of the bytes; the rest are small nodes.
      crlf_ = node % 10 == 7;
      const double geometry_share = kind_ == Kind::SHORT_LINES ? 0 : GEOMETRY_SHARE;
      if (static_cast<double>(geometry_bytes_) < geometry_share * static_cast<double>(written_)) {
        geometry(node);
      } else if (written_ > bitmap_count_ * bytes_per_bitmap) {
        bitmap(node, dense ? DENSE_FILE_COUNT : FILE_COUNT);
        ++bitmap_count_;
      } else if (dense) {
        lookalikes(node);
      } else {
        material(node);
      }
      ++node;
    }
  }

 private:
  void out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file_);
    written_ += text.size();
  }
  void line(const std::string& text) { out(text + (crlf_ ? "\r\n" : "\n")); }

  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

  void settings() {
    line("// V-Ray scene file");
    line("#time 0");
    line("SettingsOutput settingsOutput {");
    line("  img_width=1920;");
    line("  img_height=1080;");
    line("  img_file=\"D:\\renders\\tower\\beauty.exr\";");
    line("  anim_start=1;");
    line("  anim_end=240;");
    line("  img_noAlpha=0;");
    line("}");
  }

  void geometry(int node) {
    line("GeomStaticMesh mesh_" + std::to_string(node) + " {");
    const char* lists[] = {"vertices=ListVectorHex(\"", "faces=ListIntHex(\"",
                           "normals=ListVectorHex(\"", "map_channels=List(List(0,ListVectorHex(\""};
    for (const char* list : lists) {
      std::size_t length = 20000 + static_cast<std::size_t>(pick(200000));
      std::size_t start = static_cast<std::size_t>(pick(static_cast<int>(hex_pool_.size() / 2)));
      std::string text = std::string("  ") + list + hex_pool_.substr(start, length) + "\");";
      geometry_bytes_ += text.size();
      line(text);
    }
    line("  dynamic_geometry=0;");
    line("}");
  }

  void bitmap(int node, int file_count) {
    const std::string& path = files_[static_cast<std::size_t>(pick(file_count))];
    line("BitmapBuffer bitmap_" + std::to_string(node) + " {");
    line("  filter_type=1;");
    line("  filter_blur=1;");
    line("  color_space=1;");
    line("  gamma=1;");
    line(node % 4 == 0 ? "  file=" + path + ";" : "  file=\"" + path + "\";");
    line("  load_file=1;");
    line("  frame_offset=0;");
    line("}");
  }

  // Short nodes whose lines begin like keywords without being any.
  void lookalikes(int node) {
    line("Light light_" + std::to_string(node) + " {");
    line("  filter_type=" + std::to_string(pick(3)) + ";");
    line("  filter_blur=1;");
    line("  shadows=1;");
    for (int i = 0; i < 72; ++i) line("  param_" + std::to_string(i) + "=Color(0.5, 0.5, 0.5);");
    line("}");
  }

  // Nothing but asset lines, quoted and not, some in CR LF lines.
  void asset_lines() {
    for (std::uint64_t i = 0; written_ < target_bytes_; ++i) {
      crlf_ = i % 10 == 7;
      const std::string& path = files_[static_cast<std::size_t>(pick(FILE_COUNT))];
      line(i % 4 == 0 ? "  file=" + path + ";" : "  file=\"" + path + "\";");
    }
  }

  void material(int node) {
    std::string name = std::to_string(node);
    line("BRDFVRayMtl mtl_" + name + " {");
    line("  diffuse=AColor(0.5, 0.5, 0.5, 1);");
    line("  roughness=0;");
    line("  reflect=AColor(0.2, 0.2, 0.2, 1);");
    line("  reflect_glossiness=0.85;");
    line("  hilight_glossiness_lock=1;");
    line("  fresnel=1;");
    line("  fresnel_ior=1.6;");
    line("  refract=AColor(0, 0, 0, 1);");
    line("  option_use_irradiance_map=1;");
    line("}");
    line("Node node_" + name + " {");
    line(
        "  transform=Transform(Matrix(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)), "
        "Vector(" +
        std::to_string(pick(1000)) + ", 0, 0));");
    line("  geometry=mesh_" + std::to_string(node > 0 ? node - 1 : 0) + ";");
    line("  material=mtl_" + name + ";");
    line("  visible=1;");
    line("}");
  }

  std::FILE* file_;
  std::uint64_t target_bytes_;
  Kind kind_;
  std::mt19937 random_;
  std::string hex_pool_;
  std::vector<std::string> folders_;
  std::vector<std::string> files_;
  std::uint64_t written_ = 0;
  std::uint64_t geometry_bytes_ = 0;
  std::uint64_t bitmap_count_ = 0;
  bool crlf_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Kind kind = Kind::GENERATED;
  if (argc == 4 && std::string_view(argv[3]) == "--candidate-dense") {
    kind = Kind::CANDIDATE_DENSE;
  } else if (argc == 4 && std::string_view(argv[3]) == "--asset-lines") {
    kind = Kind::ASSET_LINES;
  } else if (argc == 4 && std::string_view(argv[3]) == "--short-lines") {
    kind = Kind::SHORT_LINES;
  } else if (argc != 3) {
    std::fprintf(stderr,
                 "usage: %s OUT_PATH SIZE_MB [--candidate-dense | --asset-lines | --short-lines]\n",
                 argv[0]);
    return 2;
  }
  std::uint64_t size_mb = std::strtoull(argv[2], nullptr, 10);
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(argv[1], "wb"));
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  std::setvbuf(file.get(), nullptr, _IOFBF, std::size_t{1} << 22);
  SceneWriter(file.get(), size_mb << 20, kind).write();
  if (std::fflush(file.get()) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
