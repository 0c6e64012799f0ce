#include "platform/win32.h"

#include <atomic>
#include <vector>

#include "core/mutex.h"
#include "core/win32.h"
#include "platform/windows_rules.h"

namespace wf::platform::win32 {

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    h_ = other.Release();
  }
  return *this;
}

HANDLE UniqueHandle::Release() {
  HANDLE h = h_;
  h_ = nullptr;
  return h;
}

void UniqueHandle::Reset() {
  if (valid()) ::CloseHandle(h_);
  h_ = nullptr;
}

Result<std::wstring> Widen(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Error("invalid argument");
  return core::Widen(text);
}

Error LastError() { return Error(core::Win32ErrorText(::GetLastError())); }

Result<OutputPipe> MakeOutputPipe() {
  static std::atomic<unsigned> counter{0};
  // The name only has to be unique: with one instance allowed and our own
  // client connected at once, nobody else can open it.
  const std::wstring name =
      L"\\\\.\\pipe\\wrenfold-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
      std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
  OutputPipe pipe;
  pipe.read = UniqueHandle(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024,
      0, nullptr));
  if (!pipe.read.valid()) return LastError();
  pipe.write = UniqueHandle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.write.valid()) return LastError();
  return pipe;
}

namespace {

// Inheritable handles are made inheritable only while this is held, so a
// concurrent start never hands another child's pipe to its own child (which
// would keep that pipe open after its owner ended).
wf::Mutex g_inherit_mu;

// An inheritable duplicate of `h`, or of the NUL device when `h` is null.
Result<UniqueHandle> InheritableCopy(HANDLE h, DWORD nul_access) {
  if (h == nullptr) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    UniqueHandle nul(::CreateFileW(L"NUL", nul_access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul.valid()) return LastError();
    return nul;
  }
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return LastError();
  }
  return UniqueHandle(copy);
}

// The service's environment block, copied ("K=V\0...\0\0"), with the
// variables of `set` replaced or added. Names compare without regard to
// ASCII case, as Windows treats them.
Result<std::vector<wchar_t>> EnvironmentBlock(
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::wstring> entries;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : set) {
    Result<std::wstring> entry = Widen(name + "=" + value);
    if (!entry.ok()) return entry.error();
    const size_t name_len = name.size() + 1;  // with '='; names are ASCII
    std::erase_if(entries, [&](const std::wstring& e) {
      return e.size() >= name_len && _wcsnicmp(e.c_str(), entry->c_str(), name_len) == 0;
    });
    entries.push_back(std::move(*entry));
  }
  std::vector<wchar_t> block;
  for (const std::wstring& e : entries) {
    block.insert(block.end(), e.begin(), e.end());
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The system's cmd.exe, never one found through PATH or COMSPEC.
Result<std::string> SystemCmd() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return LastError();
  return core::Narrow(std::wstring(dir, n) + L"\\cmd.exe");
}

// The program to create and its command line. A batch file would be handed
// to cmd by the system with our command line as cmd's own: it is run
// through cmd explicitly instead, with every argument quoted for cmd, or
// refused when one cannot reach it as itself.
Result<std::pair<std::string, std::string>> ProgramAndLine(const SpawnOptions& options) {
  if (!windows::IsBatchFile(options.program)) {
    return std::make_pair(options.program, windows::CommandLine(options.argv));
  }
  Result<std::string> cmd = SystemCmd();
  if (!cmd.ok()) return Error::Wrap("find cmd.exe", cmd.error());
  const std::vector<std::string> args(options.argv.empty() ? options.argv.end()
                                                           : options.argv.begin() + 1,
                                      options.argv.end());
  Result<std::string> line = windows::BatchCommandLine(*cmd, options.program, args);
  if (!line.ok()) return line.error();
  return std::make_pair(*cmd, *line);
}

}  // namespace

Result<Child> Spawn(const SpawnOptions& options) {
  Result<std::pair<std::string, std::string>> what = ProgramAndLine(options);
  if (!what.ok()) return what.error();
  Result<std::wstring> program = Widen(what->first);
  if (!program.ok()) return program.error();
  Result<std::wstring> line = Widen(what->second);
  if (!line.ok()) return line.error();
  std::wstring dir;
  if (!options.dir.empty()) {
    Result<std::wstring> d = Widen(options.dir);
    if (!d.ok()) return d.error();
    dir = std::move(*d);
  }
  Result<std::vector<wchar_t>> env = EnvironmentBlock(options.set_env);
  if (!env.ok()) return env.error();

  Child child;
  child.job = UniqueHandle(::CreateJobObjectW(nullptr, nullptr));
  if (!child.job.valid()) return Error::Wrap("create job", LastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(child.job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return Error::Wrap("create job", LastError());
  }

  PROCESS_INFORMATION pi{};
  {
    wf::MutexLock lock(g_inherit_mu);
    Result<UniqueHandle> in = InheritableCopy(nullptr, GENERIC_READ);
    if (!in.ok()) return in.error();
    Result<UniqueHandle> out = InheritableCopy(options.stdout_handle, GENERIC_WRITE);
    if (!out.ok()) return out.error();
    Result<UniqueHandle> err = InheritableCopy(options.stderr_handle, GENERIC_WRITE);
    if (!err.ok()) return err.error();

    // Where the system supports it, the list also limits inheritance to
    // these three handles (the lock covers the rest of the service).
    HANDLE inherit[3] = {in->get(), out->get(), err->get()};
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    bool have_attrs = attr_size > 0 && ::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size);
    if (have_attrs && !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                   inherit, sizeof inherit, nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(attrs);
      have_attrs = false;
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = have_attrs ? sizeof si : sizeof si.StartupInfo;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in->get();
    si.StartupInfo.hStdOutput = out->get();
    si.StartupInfo.hStdError = err->get();
    si.lpAttributeList = have_attrs ? attrs : nullptr;
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (have_attrs) flags |= EXTENDED_STARTUPINFO_PRESENT;
    if (options.no_window) flags |= CREATE_NO_WINDOW;
    // CreateProcessW may write into the command line buffer.
    std::wstring mutable_line = *line;
    const BOOL ok = ::CreateProcessW(program->c_str(), mutable_line.data(), nullptr, nullptr, TRUE,
                                     flags, env->data(), dir.empty() ? nullptr : dir.c_str(),
                                     &si.StartupInfo, &pi);
    const DWORD create_error = ::GetLastError();
    if (have_attrs) ::DeleteProcThreadAttributeList(attrs);
    if (!ok) return Error(core::Win32ErrorText(create_error));
  }
  child.process = UniqueHandle(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  child.pid = pi.dwProcessId;
  // Suspended until it is in the job, so nothing it starts escapes the job.
  if (!::AssignProcessToJobObject(child.job.get(), child.process.get())) {
    Error err = Error::Wrap("assign to job", LastError());
    ::TerminateProcess(child.process.get(), 1);
    return err;
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    // Left suspended it would hold its record until someone stopped it.
    Error err = Error::Wrap("resume", LastError());
    ::TerminateJobObject(child.job.get(), 1);
    return err;
  }
  return child;
}

DWORD ActiveProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                   nullptr)) {
    return 0;
  }
  return info.ActiveProcesses;
}

}  // namespace wf::platform::win32
