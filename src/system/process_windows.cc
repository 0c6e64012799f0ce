// The process list: one system call lists every process with its times and
// working set, without opening any; the executable's path (the name), the
// owner and the command line need the process opened. A process that
// cannot be opened has no name and is left out by the collector; the owner
// and command line fall back to "unknown" and "".
#include <windows.h>
#include <winternl.h>

#include <map>

#include "core/win32.h"
#include "system/windows_rules.h"
#include "system/windows_sources.h"

namespace wf::system {
namespace {

// Closes a process or token handle on scope exit.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

uint64_t Ticks(LARGE_INTEGER v) { return static_cast<uint64_t>(v.QuadPart); }
uint64_t Ticks(FILETIME t) { return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// True when `process` is the one the list described: a PID freed and
// reused since the listing belongs to another process.
bool SameProcess(HANDLE process, uint64_t created) {
  FILETIME creation, exit, kernel, user;
  return ::GetProcessTimes(process, &creation, &exit, &kernel, &user) && Ticks(creation) == created;
}

uint64_t Now() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return Ticks(now);
}

// "DOMAIN\user" of the token's user; account names are looked up once per
// distinct SID and listing (most processes share a handful of users).
class OwnerNames {
 public:
  std::optional<std::string> Of(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    Handle token(raw);
    alignas(TOKEN_USER) unsigned char buf[256];
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, buf, sizeof buf, &size)) return std::nullopt;
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf)->User.Sid;
    const DWORD sid_size = ::GetLengthSid(sid);
    std::string key(reinterpret_cast<const char*>(sid), sid_size);
    auto it = names_.find(key);
    if (it == names_.end()) it = names_.emplace(std::move(key), Lookup(sid)).first;
    return it->second;
  }

 private:
  static std::optional<std::string> Lookup(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = static_cast<DWORD>(std::size(name));
    DWORD domain_size = static_cast<DWORD>(std::size(domain));
    SID_NAME_USE use;
    if (!::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
      return std::nullopt;
    }
    return core::Narrow(std::wstring_view(domain, domain_size)) + "\\" +
           core::Narrow(std::wstring_view(name, name_size));
  }

  std::map<std::string, std::optional<std::string>> names_;
};

// The command line from ProcessCommandLineInformation (Windows 8.1 and
// later): a UNICODE_STRING followed by its characters.
std::optional<std::string> CommandLineByQuery(HANDLE process) {
  constexpr PROCESSINFOCLASS kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
  std::vector<unsigned char> buf(4096);
  for (int attempt = 0; attempt < 3; ++attempt) {
    ULONG needed = 0;
    NTSTATUS status = ::NtQueryInformationProcess(process, kProcessCommandLineInformation,
                                                  buf.data(), static_cast<ULONG>(buf.size()),
                                                  &needed);
    if (NT_SUCCESS(status)) {
      const auto* text = reinterpret_cast<const UNICODE_STRING*>(buf.data());
      if (text->Buffer == nullptr) return std::string();
      return core::Narrow(std::wstring_view(text->Buffer, text->Length / sizeof(wchar_t)));
    }
    // STATUS_INFO_LENGTH_MISMATCH: a longer command line, try with its size.
    if (static_cast<uint32_t>(status) != 0xC0000004u || needed <= buf.size()) return std::nullopt;
    buf.resize(needed);
  }
  return std::nullopt;
}

// The command line from the process's own parameters block, where systems
// without the query class keep it (and Wine, which lacks the class): PEB ->
// RTL_USER_PROCESS_PARAMETERS -> CommandLine. Needs PROCESS_VM_READ.
std::optional<std::string> CommandLineFromPeb(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  if (!NT_SUCCESS(::NtQueryInformationProcess(process, ProcessBasicInformation, &basic,
                                              sizeof basic, nullptr)) ||
      basic.PebBaseAddress == nullptr) {
    return std::nullopt;
  }
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS params{};
  if (!::ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
      peb.ProcessParameters == nullptr ||
      !::ReadProcessMemory(process, peb.ProcessParameters, &params, sizeof params, nullptr)) {
    return std::nullopt;
  }
  std::wstring text(params.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!text.empty() && !::ReadProcessMemory(process, params.CommandLine.Buffer, text.data(),
                                            text.size() * sizeof(wchar_t), nullptr)) {
    return std::nullopt;
  }
  return core::Narrow(text);
}

// The executable's full path (QueryFullProcessImageNameW, which the
// limited query right allows).
std::optional<std::string> ImagePath(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return std::nullopt;
  path.resize(size);
  return core::Narrow(path);
}

// A handle for the owner and the command line: with memory reading where
// we may (the parameters block), else the limited query right.
HANDLE OpenForDetails(uint32_t pid, bool* can_read_memory) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  *can_read_memory = h != nullptr;
  return h != nullptr ? h : ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
}

}  // namespace

Result<std::vector<ProcessEntry>> ReadProcessList() {
  // The list grows between the size query and the read; retry with room.
  std::vector<unsigned char> buf(512 * 1024);
  NTSTATUS status = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    ULONG needed = 0;
    status = ::NtQuerySystemInformation(SystemProcessInformation, buf.data(),
                                        static_cast<ULONG>(buf.size()), &needed);
    if (NT_SUCCESS(status)) break;
    if (static_cast<uint32_t>(status) != 0xC0000004u) break;  // not a size problem
    buf.resize(std::max<size_t>(needed, buf.size()) + 64 * 1024);
  }
  if (!NT_SUCCESS(status)) {
    return Error("NtQuerySystemInformation: " +
                 core::Win32ErrorText(::RtlNtStatusToDosError(status)));
  }
  std::vector<ProcessEntry> out;
  size_t offset = 0;
  for (;;) {
    const auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buf.data() + offset);
    ProcessEntry e;
    e.pid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->UniqueProcessId));
    if (p->ImageName.Buffer != nullptr) {
      e.image_name =
          core::Narrow(std::wstring_view(p->ImageName.Buffer, p->ImageName.Length / sizeof(wchar_t)));
    }
    e.created = Ticks(p->CreateTime);
    e.cpu_time = Ticks(p->UserTime) + Ticks(p->KernelTime);
    e.working_set = p->VirtualMemoryCounters.WorkingSetSize;
    out.push_back(std::move(e));
    if (p->NextEntryOffset == 0) break;
    offset += p->NextEntryOffset;
    if (offset + sizeof(SYSTEM_PROCESS_INFORMATION) > buf.size()) break;
  }
  return out;
}

Result<std::vector<ProcessInfo>> ReadProcesses() {
  Result<std::vector<ProcessEntry>> list = ReadProcessList();
  if (!list.ok()) return list.error();
  Result<MemoryStatus> mem = ReadMemory();
  const uint64_t total = mem.ok() ? mem->total : 0;
  const uint64_t now = Now();
  OwnerNames owners;
  std::vector<ProcessInfo> out;
  out.reserve(list->size());
  for (const ProcessEntry& e : *list) {
    ProcessInfo p;
    p.pid = static_cast<int32_t>(e.pid);
    p.user = "unknown";
    p.cpu_percent = ProcessCpuPercent(e.cpu_time, e.created, now);
    p.mem_percent = ProcessMemPercent(e.working_set, total);
    bool can_read_memory = false;
    Handle process(e.pid == 0 ? nullptr : OpenForDetails(e.pid, &can_read_memory));
    std::optional<std::string> path;
    if (process && SameProcess(process.get(), e.created)) {
      path = ImagePath(process.get());
      if (std::optional<std::string> user = owners.Of(process.get())) p.user = std::move(*user);
      std::optional<std::string> command = CommandLineByQuery(process.get());
      if (!command && can_read_memory) command = CommandLineFromPeb(process.get());
      if (command) p.command = std::move(*command);
    }
    // Without a readable path only the fixed names remain (idle, System).
    p.name = WindowsProcessName(e.pid, path.value_or(""));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace wf::system
