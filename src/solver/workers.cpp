// The threads of the batch entries.
//
// Where the C++ library has std::thread, the threads are std::threads. GCC's
// MinGW-w64 "win32" variant, the toolchain of the Windows module, has none
// (its libstdc++ is built without a thread layer), and the module may import
// nothing beyond KERNEL32, the C runtime and MATLAB's two libraries, with no
// load-time work of its own. The "posix" variant would bring std::thread, but
// through winpthread: linked statically it adds its own TLS callbacks and
// process-wide initialisation to the module, and as a DLL it is one more
// library for MATLAB to find. So there a small shim calls KERNEL32's
// CreateThread and WaitForSingleObject directly: nothing at load, nothing
// kept between calls, and the workers call into no C runtime function that
// would need per-thread state of the C runtime.
//
// Starting a thread costs tens of microseconds, more under a hypervisor, and
// one thread starting all the others would leave the last of them idle for
// the sum of those costs. So the threads start each other as a binary tree:
// the caller starts two, each of those two more, and so on, before each turns
// to the work; each thread joins the ones it started.
#include "workers.h"

#include <cstddef>  // defines the library's configuration macros first
#include <cstdlib>

#if defined(__MINGW32__) && defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS)
#define MARL_WIN32_THREADS 1
#else
#define MARL_WIN32_THREADS 0
#endif

#if MARL_WIN32_THREADS
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <new>
#include <thread>
#endif

namespace marl::detail {
namespace {

struct Tree;

// One started thread: its place in the tree and its handle.
struct Node {
  Tree* tree;
  unsigned index;
#if MARL_WIN32_THREADS
  HANDLE handle;
#else
  std::thread thread;
#endif
};

struct Tree {
  void (*work)(void*);
  void* arg;
  unsigned count;  // threads to start, besides the caller
  Node* nodes;     // count of them
};

void runNode(Tree& tree, unsigned children);

// Node i starts nodes 2i+2 and 2i+3; the caller starts nodes 0 and 1.
unsigned firstChild(unsigned index) { return 2 * index + 2; }

#if MARL_WIN32_THREADS

DWORD WINAPI threadMain(LPVOID start) {
  Node* node = static_cast<Node*>(start);
  runNode(*node->tree, firstChild(node->index));
  return 0;
}

bool start(Node& node) {
  // Stack size 0: the executable's default, as for its other threads.
  node.handle = CreateThread(nullptr, 0, threadMain, &node, 0, nullptr);
  return node.handle != nullptr;
}

void join(Node& node) {
  WaitForSingleObject(node.handle, INFINITE);
  CloseHandle(node.handle);
}

Node* newNodes(unsigned count) {
  // The C runtime's malloc, not operator new: the win32 libstdc++ would bring
  // its exception machinery and its constructors into the module.
  return static_cast<Node*>(std::malloc(count * sizeof(Node)));
}

void deleteNodes(Node* nodes, unsigned) { std::free(nodes); }

#else

void threadMain(Node* node) { runNode(*node->tree, firstChild(node->index)); }

bool start(Node& node) {
  // std::system_error when the system has no thread to give, bad_alloc when
  // the thread's state cannot be allocated: either way the threads already
  // running do the work.
  try {
    node.thread = std::thread(threadMain, &node);
    return true;
  } catch (...) {
    return false;
  }
}

// A joinable thread of this process, joined once: join has nothing to fail
// on here. Were it to throw, noexcept ends the process rather than let the
// call return while a worker still writes the caller's arrays.
void join(Node& node) noexcept { node.thread.join(); }

Node* newNodes(unsigned count) { return new (std::nothrow) Node[count]; }

void deleteNodes(Node* nodes, unsigned) { delete[] nodes; }

#endif

// Starts this thread's two children, if the tree has them, does the work,
// then joins the children that started. A child that did not start leaves its
// part of the tree unstarted; the others take its share of the work.
void runNode(Tree& tree, unsigned children) {
  bool started[2] = {false, false};
  for (unsigned c = 0; c < 2; ++c) {
    const unsigned index = children + c;
    if (index < tree.count) {
      tree.nodes[index].tree = &tree;
      tree.nodes[index].index = index;
      started[c] = start(tree.nodes[index]);
    }
  }
  tree.work(tree.arg);
  for (unsigned c = 0; c < 2; ++c) {
    if (started[c]) join(tree.nodes[children + c]);
  }
}

}  // namespace

#if MARL_WIN32_THREADS
unsigned hardwareThreads() {
  // Every processor group, as a process on Windows 11 spreads its threads
  // over all of them.
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}
#else
unsigned hardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1u;
}
#endif

void runOnThreads(unsigned threads, void (*work)(void*), void* arg) {
  Tree tree{work, arg, 0, nullptr};
  if (threads > 1) {
    tree.nodes = newNodes(threads - 1);
    if (tree.nodes != nullptr) tree.count = threads - 1;
  }
  runNode(tree, 0);
  deleteNodes(tree.nodes, tree.count);
}

}  // namespace marl::detail
