#!/bin/sh
#PBS -N test
# an ordinary comment

echo hello
#PBS -N late
