<?php
// Receives the pages that Veltor Scanner posts on "Guardar >>": one POST per
// page, multipart/form-data with the text field "id" (the session id) and the
// file field "file" (image/jpeg). Each page is stored as
// RECEIVED_DIR/<id>/<file name>, e.g. received/A17/im0003.jpg.
//
// A 300 dpi colour page is several megabytes; PHP's defaults (2M, 8M) refuse
// it. In php.ini, a .user.ini beside this file, or the FPM pool:
//   upload_max_filesize = 32M
//   post_max_size = 33M
// and, behind nginx, client_max_body_size 33m (see ../nginx).
//
// Answer 2xx for a page you took; anything else (a redirect included) leaves
// the page on the clerk's computer and shows the status line in the window.

$received = getenv('RECEIVED_DIR') ?: __DIR__ . '/received';

function refuse(int $status, string $why): void
{
    http_response_code($status);
    header('Content-Type: text/plain');
    echo $why, "\n";
    exit;
}

if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    refuse(405, 'POST only');
}
// Beyond post_max_size PHP drops the whole form without a word.
if (empty($_POST) && empty($_FILES) && (int)($_SERVER['CONTENT_LENGTH'] ?? 0) > 0) {
    refuse(413, 'page larger than post_max_size');
}

// The id becomes a folder name: keep it to a safe alphabet.
$id = $_POST['id'] ?? '';
if (!preg_match('/^[A-Za-z0-9_-]{1,64}$/', $id)) {
    refuse(400, 'missing or unusable id');
}

$file = $_FILES['file'] ?? null;
if ($file === null) {
    refuse(400, 'no file');
}
if ($file['error'] === UPLOAD_ERR_INI_SIZE || $file['error'] === UPLOAD_ERR_FORM_SIZE) {
    refuse(413, 'page larger than upload_max_filesize');
}
if ($file['error'] !== UPLOAD_ERR_OK) {
    refuse(400, 'upload error ' . $file['error']);
}

// The station sends the page's full path on the clerk's computer
// (/home/clerk/.cache/veltorscan/A17/im0003.jpg, C:\Users\...\im0003.jpg).
// Never join it to a folder: keep its last part, and only a plain name.
$name = basename(str_replace('\\', '/', $file['name']));
if (!preg_match('/^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$/', $name)) {
    refuse(400, 'unusable file name');
}

$folder = $received . '/' . $id;
if (!is_dir($folder) && !mkdir($folder, 0750, true) && !is_dir($folder)) {
    refuse(500, 'cannot create the folder');
}
if (!move_uploaded_file($file['tmp_name'], $folder . '/' . $name)) {
    refuse(500, 'cannot store the page');
}

header('Content-Type: text/plain');
echo "ok\n";
