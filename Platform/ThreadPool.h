#pragma once
// The process's own worker threads for the parallel loops.
//
// Why not the OpenMP run-time's team: its idle threads spin or sleep as OMP_WAIT_POLICY and
// GOMP_SPINCOUNT say, read once when the library loads, and a spinning team takes the cores
// from the threads that work as soon as other processes keep the machine busy. Here an idle
// worker spins for a few microseconds at most (long enough to catch the next region of a
// loop of short regions) and then sleeps in the kernel, whatever the environment says.
//
// A region runs Body on up to Team threads, the caller being one of them. Bodies take their
// work in chunks from a shared counter, so a thread that the system has descheduled, or
// that wakes late, simply takes fewer chunks; the result never depends on which thread ran
// which chunk. The thread count is the one OpenMP would use (omp_get_max_threads), so
// OMP_NUM_THREADS and omp_set_num_threads keep their meaning.
//
// Failures: the floating-point flags raised in the workers are carried back to the caller;
// the first exception thrown by a Body ends the handing out of further chunks (Cancelled)
// and is rethrown in the caller once every thread has left the region.
#include <functional>

namespace ThreadPool {

// The largest team a region may have: omp_get_max_threads() of the calling thread.
int MaxThreads();

// Runs Body(Thread) on min(Team, MaxThreads()) threads (Thread 0 is the caller) and returns
// when every thread that entered has returned. A region started from inside a region runs
// Body(0) on the calling thread alone.
void Run(int Team, const std::function<void(int Thread)>& Body);

// True once a Body of the current region has thrown: the other threads should stop taking
// chunks.
bool Cancelled();

// How long an idle worker spins before it sleeps, in microseconds (tests and benchmarks).
int SpinMicroseconds();

}  // namespace ThreadPool
