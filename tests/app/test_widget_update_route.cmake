# Local-time arithmetic is checked across a daylight-saving change; the link-quality worker pings loopback.
set(TEST_ENV "TZ=Europe/Lisbon;CLOUDNORVALE_PUBLIC_HOST=127.0.0.1;CLOUDNORVALE_SERVICE_HOST=127.0.0.1")
