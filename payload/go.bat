Mendrel.exe /halvern:true /useZorvanCid:true /consoleLog:"..\Zorvan Fix Script Log.txt"
