// Times in tests are read in one fixed zone, whatever the machine's.
process.env.TZ = 'Europe/Berlin';
