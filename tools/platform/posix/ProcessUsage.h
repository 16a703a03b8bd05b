// What the process uses of the machine, for the benchmarks and the fault soak.
#pragma once

// Processor time (user + system) the whole process has used, in milliseconds.
double ProcessCpuMillis();

// Times the process's threads went to sleep of their own accord (voluntary context switches):
// each is a wake-up to come.
unsigned long ProcessWakeUps();

// Memory the process holds in RAM (its resident set), in KiB; 0 when unknown.
double ProcessResidentKiB();
