/*
 * Finds loaded shared objects by address, reads their paths with dladdr, and reads a version
 * record from an object's ELF note segments. ReadModuleVersion walks the loaded objects with
 * dl_iterate_phdr, picks the one whose PT_LOAD segments contain the handle, and scans its PT_NOTE
 * segments for the first matching note. The remaining functions map a Windows library name to its
 * Linux file name and open that file from the directory of a given module.
 */
#include "platform/module.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>

#include "platform/version_note.hpp"

namespace platform {

ModuleHandle ModuleOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

std::string ModulePath(ModuleHandle module) {
  Dl_info info{};
  if (module == nullptr || dladdr(module, &info) == 0 || info.dli_fname == nullptr) return {};
  // Only the base address of a module, as ModuleOf answers it, gives a path; an address inside a
  // module is refused.
  if (info.dli_fbase != module) return {};
  return info.dli_fname;
}

namespace {

struct NoteSearch {
  std::uintptr_t handle;
  std::optional<ModuleVersion> found;
  bool moduleFound = false;
};

bool ContainsAddress(const dl_phdr_info* info, std::uintptr_t address) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (address >= start && address < start + ph.p_memsz) return true;
  }
  return false;
}

void ScanNotes(const unsigned char* p, std::size_t size, NoteSearch& search) {
  std::size_t pos = 0;
  auto align4 = [](std::size_t v) { return (v + 3) & ~std::size_t{3}; };
  // Each note is a 12-byte header (name size, descriptor size, type) followed by the name and the
  // descriptor, each padded to a multiple of 4; for example a nameSize of 5 takes 8 bytes.
  while (pos + 12 <= size) {
    std::uint32_t nameSize, descSize, type;
    std::memcpy(&nameSize, p + pos, 4);
    std::memcpy(&descSize, p + pos + 4, 4);
    std::memcpy(&type, p + pos + 8, 4);
    std::size_t name = pos + 12;
    std::size_t desc = name + align4(nameSize);
    std::size_t next = desc + align4(descSize);
    // Stops at a note that runs past the segment, and at sizes so large that the sum wraps around
    // to pos or below.
    if (next > size || next <= pos) return;
    if (type == kVersionNoteType && nameSize == sizeof(kVersionNoteOwner) &&
        std::memcmp(p + name, kVersionNoteOwner, sizeof(kVersionNoteOwner)) == 0 &&
        descSize == sizeof(VersionNoteBody)) {
      VersionNoteBody body;
      std::memcpy(&body, p + desc, sizeof body);
      ModuleVersion v;
      v.parts = {body.major, body.minor, body.build, body.bug};
      v.product.assign(body.product, strnlen(body.product, sizeof body.product));
      search.found = v;
      return;
    }
    pos = next;
  }
}

int VisitObject(dl_phdr_info* info, std::size_t, void* data) {
  auto& search = *static_cast<NoteSearch*>(data);
  if (!ContainsAddress(info, search.handle)) return 0;
  search.moduleFound = true;
  for (int i = 0; i < info->dlpi_phnum && !search.found; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    ScanNotes(reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz,
              search);
  }
  // A non-zero answer ends dl_iterate_phdr at the object that holds the handle, whether a note was
  // found or not.
  return 1;
}

}  // namespace

std::optional<ModuleVersion> ReadModuleVersion(ModuleHandle module) {
  if (module == nullptr) return std::nullopt;
  NoteSearch search{reinterpret_cast<std::uintptr_t>(module), std::nullopt};
  dl_iterate_phdr(VisitObject, &search);
  return search.found;
}

std::string LinuxLibraryName(const std::string& windowsName) {
  std::string base = windowsName;
  auto slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  auto endsWith = [&](const char* suffix) {
    std::size_t n = std::strlen(suffix);
    if (base.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      char c = base[base.size() - n + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[i]) return false;
    }
    return true;
  };
  if (endsWith(".so")) return base;
  // The suffix test ignores case: "C:\Tools\Meter.DLL" gives "libMeter.so", "libx.so" stays as it
  // is, and "x" gives "libx.so".
  if (endsWith(".dll")) base.resize(base.size() - 4);
  return "lib" + base + ".so";
}

std::string LibraryPathBeside(ModuleHandle besideModule, const std::string& windowsName) {
  std::string path = ModulePath(besideModule);
  if (path.empty()) return {};
  auto slash = path.find_last_of('/');
  // A module path without a slash uses the current directory; "/opt/app/libhost.so" with
  // "Meter.dll" gives "/opt/app/libMeter.so".
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  return dir + "/" + LinuxLibraryName(windowsName);
}

void* OpenLibraryBeside(ModuleHandle besideModule, const std::string& windowsName) {
  std::string path = LibraryPathBeside(besideModule, windowsName);
  if (path.empty()) return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace platform
