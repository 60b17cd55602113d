#PBS -o "out file" -j oe
#PBS -l nodes=1 # two nodes
#KSUB -A acct1
sleep 1
