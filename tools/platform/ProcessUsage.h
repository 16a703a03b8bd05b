// What the process uses of the machine, for the benchmarks and the fault soak.
#pragma once

// Processor time (user + system) the whole process has used, in milliseconds.
double ProcessCpuMillis();

// Memory the process holds in RAM (its resident set), in KiB; 0 when unknown.
double ProcessResidentKiB();
