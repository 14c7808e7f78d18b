[SetupTypeSQL-0]
szDir=/opt/mssql/
szDataDir=/opt/mssql/
[MSI-CommandLine]
CommandLine=""@SOURCE@redist/en/msdex86.exe" -s -a -f1 "@ISS@""
